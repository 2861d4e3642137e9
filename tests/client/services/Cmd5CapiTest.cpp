/*
 * Checks Cmd5Capi, which gives MD5 digests in lower-case hex through a hash provider. Digest
 * hashes a string. DigestKVFile hashes a file whole up to 2432 bytes; above that it hashes only a
 * sample made of the first 2048 bytes, 128 bytes from the middle and the last 256 bytes. The tests
 * also cover files above 2 GB, empty, missing and unopenable files, and the error text that each
 * failing provider step gives. The result field keeps its previous value when a file gives nothing
 * to hash.
 */
#include "client/services/Cmd5Capi.h"

#include "framework/crypto/WinCrypt.h"
#include "tests/client/services/ServicesTestSupport.h"
#include "tests/support/DescriptorHog.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

class Cmd5CapiTest : public ServicesTest {
protected:
    void TearDown() override {
        // Without this reset, a failure set by one test would turn every digest in the next test
        // into an error text.
        fw::SetCryptoFailure(fw::CryptoStep::None);
        ServicesTest::TearDown();
    }

    static std::string Pattern(size_t length) {
        std::string bytes(length, '\0');
        for (size_t i = 0; i < length; ++i) {
            // The i / 251 term shifts the values every 251 bytes, so the pattern does not repeat
            // every 256 bytes and pieces taken at different offsets differ.
            bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
        }
        return bytes;
    }

    static CString DigestOf(const std::string& bytes) {
        Cmd5Capi md5;
        CString text(bytes);
        return md5.Digest(text);
    }

    static CString DigestOfFile(const char* path) {
        Cmd5Capi md5;
        CString name(path);
        return md5.DigestKVFile(name);
    }
};

TEST_F(Cmd5CapiTest, DigestIsStandardMd5InLowerCaseHex) {
    EXPECT_EQ(DigestOf(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(DigestOf("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(DigestOf("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST_F(Cmd5CapiTest, SmallFilesAreHashedWhole) {
    std::string bytes = Pattern(2432);
    testenv::WriteHostFile(fw::ToHostPath("C:\\whole.bin"), bytes);
    // 2432 is 2048 + 128 + 256, the size of a sample, so a file of this size is hashed whole.
    EXPECT_EQ(DigestOfFile("C:\\whole.bin"), DigestOf(bytes));
}

TEST_F(Cmd5CapiTest, LargerFilesAreHashedByTheirSample) {
    for (size_t length : {size_t(2433), size_t(100000)}) {
        std::string bytes = Pattern(length);
        testenv::WriteHostFile(fw::ToHostPath("C:\\sample.bin"), bytes);
        std::string sample =
            bytes.substr(0, 2048) + bytes.substr(length / 2, 128) + bytes.substr(length - 256, 256);
        EXPECT_EQ(DigestOfFile("C:\\sample.bin"), DigestOf(sample)) << length;
    }
}

// Worked examples whose digests were computed once, apart from this code, from the sample's rule:
// a file whose byte i is i % 256, hashed whole up to 2432 bytes; for 2433 bytes the bytes 0-2047,
// 1216-1343 and 2177-2432; for 5000 bytes the bytes 0-2047, 2500-2627 and 4744-4999.
TEST_F(Cmd5CapiTest, SampledDigestsOfFixedFilesAreKnown) {
    struct Case {
        size_t length;
        const char* digest;
    };
    for (const Case& c :
         {Case{3, "b95f67f61ebb03619622d798f45fc2d3"}, Case{2432, "faba2ce7ea64c2458f6896710aa187ec"},
          Case{2433, "7dd98c229a7c43b82e0407051c87e76d"}, Case{5000, "964a20b27fc640f0a6769792804e3e7a"}}) {
        std::string bytes(c.length, '\0');
        for (size_t i = 0; i < c.length; ++i) {
            bytes[i] = static_cast<char>(i % 256);
        }
        testenv::WriteHostFile(fw::ToHostPath("C:\\known.bin"), bytes);
        EXPECT_EQ(DigestOfFile("C:\\known.bin"), c.digest) << c.length;
    }
}

TEST_F(Cmd5CapiTest, BytesOutsideTheSampleDoNotCount) {
    std::string bytes = Pattern(100000);
    testenv::WriteHostFile(fw::ToHostPath("C:\\a.bin"), bytes);
    CString before = DigestOfFile("C:\\a.bin");
    // Byte 3000 lies between the head and the middle, and byte 50200 lies after the middle piece's
    // 50000-50127, so neither counts; byte 50010 below lies inside the middle piece and does.
    bytes[3000] ^= 0x55;
    bytes[50000 + 200] ^= 0x55;
    testenv::WriteHostFile(fw::ToHostPath("C:\\a.bin"), bytes);
    EXPECT_EQ(DigestOfFile("C:\\a.bin"), before);
    bytes[50000 + 10] ^= 0x55;
    testenv::WriteHostFile(fw::ToHostPath("C:\\a.bin"), bytes);
    EXPECT_NE(DigestOfFile("C:\\a.bin"), before);
}

TEST_F(Cmd5CapiTest, FilesBeyondTwoGigabytesAreSampledAt64BitOffsets) {
    // A sparse file: only the three sampled pieces hold data.
    const long long length = (5LL << 30) + 12345;
    std::string host = fw::ToHostPath("C:\\huge.bin");
    int fd = open(host.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string head = Pattern(2048);
    std::string middle(128, 'm');
    std::string tail(256, 't');
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), 2048);
    ASSERT_EQ(pwrite(fd, middle.data(), middle.size(), length / 2), 128);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), length - 256), 256);
    close(fd);
    EXPECT_EQ(DigestOfFile("C:\\huge.bin"), DigestOf(head + middle + tail));
}

TEST_F(Cmd5CapiTest, EmptyAndMissingFilesLeaveTheResult) {
    testenv::WriteHostFile(fw::ToHostPath("C:\\empty.bin"), "");
    Cmd5Capi md5;
    md5.result = "previous";
    CString empty("C:\\empty.bin");
    // An empty file has nothing to hash and shows no box.
    EXPECT_EQ(md5.DigestKVFile(empty), "previous");
    EXPECT_TRUE(boxes.empty());
    CString missing("C:\\missing.bin");
    EXPECT_EQ(md5.DigestKVFile(missing), "previous");
    ASSERT_EQ(boxes.size(), 1u);
    // A missing file shows one box holding the message and the path, and the result stays.
    EXPECT_EQ(boxes[0], std::string("DigestKVFile文件不存在") + "C:\\missing.bin");
}

TEST_F(Cmd5CapiTest, AFileThatCannotBeOpenedForLackOfDescriptorsRaisesWithoutABox) {
    testenv::WriteHostFile(fw::ToHostPath("C:\\there.bin"), "there");
    Cmd5Capi md5;
    md5.result = "previous";
    CString there("C:\\there.bin");
    CString missing("C:\\missing.bin");
    // Once before the descriptors are gone: the undefined-behaviour sanitizer needs one to check
    // an object's type the first time it meets it.
    CString digest = Cmd5Capi().DigestKVFile(there);
    EXPECT_EQ(digest, DigestOf("there"));
    {
        testenv::DescriptorHog hog;
        try {
            md5.DigestKVFile(there);
            ADD_FAILURE() << "no exception";
        } catch (const CFileException& error) {
            // Running out of descriptors is not treated as a missing file: the open failure is
            // thrown to the caller instead.
            EXPECT_TRUE(OpenFailedForLackOfResources(error));
        }
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(md5.result, "previous");
        // A file that is not there is still missing, with its box.
        EXPECT_EQ(md5.DigestKVFile(missing), "previous");
        EXPECT_EQ(boxes.size(), 1u);
    }
    // Once the descriptors are back, the same file gives the same digest again.
    EXPECT_EQ(md5.DigestKVFile(there), digest);
}

TEST_F(Cmd5CapiTest, EachProviderStepReportsItsOwnError) {
    struct Case {
        fw::CryptoStep step;
        const char* text;
    };
    const Case cases[] = {
        {fw::CryptoStep::AcquireContext, "Error acquiring context"},
        {fw::CryptoStep::CreateHash, "Error creating hash"},
        {fw::CryptoStep::HashData, "Error hashing data"},
        {fw::CryptoStep::GetHashParam, "Error getting hash param"},
    };
    testenv::WriteHostFile(fw::ToHostPath("C:\\f.bin"), "data");
    for (const Case& c : cases) {
        fw::SetCryptoFailure(c.step);
        EXPECT_EQ(DigestOf("abc"), c.text);
        CString lower(c.text);
        lower.MakeLower();
        // Digest returns the step's text as it is, while DigestKVFile returns it lower-cased.
        EXPECT_EQ(DigestOfFile("C:\\f.bin"), lower);
    }
}

} // namespace
