#include "client/app/RIrorozUdarurUvi.h"
#include "tests/client/bridge/RecorderFixture.h"

#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The upload of a recording's MP3 to the fake course server, which answers 403 unless the key k
// signs the name, the size and the id.
class RecordUploadTest : public RecorderTest {
protected:
    // An MP3 in the cache, as the end of a recording leaves it.
    std::string PutMp3(const std::string& name, size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>(i * 7 + 3);
        }
        testenv::WriteHostFile(Mp3Of(name), bytes);
        return Mp3Of(name);
    }

    // The key the server expects, computed apart from the client.
    std::string ExpectedKey(const std::string& name, long long size, const std::string& id) {
        std::string signature = name + ".~%$~)?~~q" + "s=" + std::to_string(size + 10) + "i=" + id + "5";
        std::string path = testenv::PrefixDir() + "/signature";
        testenv::WriteHostFile(path, signature);
        return testenv::FileMd5(path);
    }

    std::vector<testenv::RecordedRequest> Uploads() const {
        std::vector<testenv::RecordedRequest> uploads;
        for (const auto& request : server.Requests()) {
            if (request.target.rfind("/checkup.aspx", 0) == 0) {
                uploads.push_back(request);
            }
        }
        return uploads;
    }
};

TEST_F(RecordUploadTest, ARecordedVoiceIsPostedWhole) {
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(movie->Request(Invoke("_ac_startrecord")), Reply("0"));
        RecordFor(dialog.bridge, 7000);
        ASSERT_EQ(movie->Request(Invoke("_ac_endrecord", {"word"})), Reply("0"));
        EXPECT_EQ(movie->Request(Invoke("_ac_uploadrecord", {"word", "77"})), Reply("0"));
    });
    std::vector<testenv::RecordedRequest> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    long long size = SizeOf(Mp3Of("word"));
    EXPECT_EQ(uploads[0].method, "POST");
    EXPECT_EQ(uploads[0].host, testenv::CourseServer::ServiceHost());
    EXPECT_EQ(uploads[0].target, "/checkup.aspx?a=r&u=word&k=" + ExpectedKey("word", size, "77") + "&id=77");
    EXPECT_EQ(uploads[0].bodySize, size);
    EXPECT_EQ(uploads[0].bodyMd5, testenv::FileMd5(Mp3Of("word")));
    EXPECT_EQ(CountOf(LogLines(), "rec|word"), 2);
    // The MP3 stays in the cache.
    EXPECT_TRUE(std::filesystem::exists(Mp3Of("word")));
}

TEST_F(RecordUploadTest, NamesAndIdsGoIntoTheUrlAsTheMovieSentThem) {
    struct Case {
        std::string name;
        std::string id;
    };
    const Case cases[] = {
        {"word", "7"},
        {"a&b c", "1 2&x=y"},
        {"小明读字", "编号9"},
    };
    for (const Case& c : cases) {
        PutMp3(c.name, 20000);
    }
    RunDialog([this, &cases](RIrorozUdarurUvi&) {
        for (const Case& c : cases) {
            // The server checks the key, so "0" says the signature held.
            EXPECT_EQ(movie->Request(Invoke("_ac_uploadrecord", {c.name, c.id})), Reply("0")) << c.name;
        }
    });
    std::vector<testenv::RecordedRequest> uploads = Uploads();
    ASSERT_EQ(uploads.size(), std::size(cases));
    // A worked example, computed once apart from this code: the MD5 of "word.~%$~)?~~qs=20010i=75".
    const std::string workedKey = "73fb682bfa0f23197d7406570c64c238";
    EXPECT_EQ(ExpectedKey("word", 20000, "7"), workedKey);
    EXPECT_EQ(uploads[0].target, "/checkup.aspx?a=r&u=word&k=" + workedKey + "&id=7");
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(uploads[i].bodySize, 20000);
        // The HTTP layer escapes only what a request line cannot carry; "&" stays as it is.
        std::string expected = "/checkup.aspx?a=r&u=" + cases[i].name +
                               "&k=" + ExpectedKey(cases[i].name, 20000, cases[i].id) + "&id=" + cases[i].id;
        std::string target = uploads[i].target;
        std::string unescaped;
        for (size_t at = 0; at < target.size(); ++at) {
            if (target[at] == '%' && at + 2 < target.size()) {
                unescaped += static_cast<char>(std::stoi(target.substr(at + 1, 2), nullptr, 16));
                at += 2;
            } else {
                unescaped += target[at];
            }
        }
        EXPECT_EQ(unescaped, expected);
    }
}

TEST_F(RecordUploadTest, AFailedUploadAnswersFailure) {
    PutMp3("word", 6000);
    testenv::ServerFailure failure;
    failure.status = 500;
    server.SetFailure("/checkup.aspx", failure);
    RunDialog([this](RIrorozUdarurUvi&) {
        EXPECT_EQ(movie->Request(Invoke("_ac_uploadrecord", {"word", "7"})), Reply("-21"));
        // Whatever the server's reply text, a 200 is success.
        server.ClearFailure("/checkup.aspx");
        server.SetCheckupReply("-3");
        EXPECT_EQ(movie->Request(Invoke("_ac_uploadrecord", {"word", "7"})), Reply("0"));
    });
    EXPECT_EQ(Uploads().size(), 2u);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(RecordUploadTest, AServerThatIsDownAnswersFailureAfterTheBox) {
    PutMp3("word", 6000);
    RunDialog([this](RIrorozUdarurUvi&) {
        // The service host now leads to a port where nothing listens.
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
        close(probe);
        testenv::WriteHostFile(testenv::PrefixDir() + "/connect-to",
                               testenv::CourseServer::ServiceHost() +
                                   ":80:127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "\n");
        EXPECT_EQ(movie->Request(Invoke("_ac_uploadrecord", {"word", "7"})), Reply("-21"));
    });
    // The start-up's own requests to the service host may fail with boxes of their own.
    long uploadBoxes = std::count_if(boxes.begin(), boxes.end(), [](const std::string& box) {
        return box.rfind("Unknow Exception occur!\r\n", 0) == 0;
    });
    EXPECT_EQ(uploadBoxes, 1);
}

TEST_F(RecordUploadTest, ATakeThatFailsAtAnyStepLeavesNoOlderTakeToBeSentInItsPlace) {
    struct Case {
        const char* name;
        bool records;        // false: the end finds no recording, and its save fails
        std::string library; // installed as lame_enc.dll; empty: none
        const char* fails;   // the step the failing library fails at
    };
    const Case cases[] = {
        {"unsaved", false, testenv::BinDir() + "/lame_enc.dll", nullptr},
        {"nolibrary", true, "", nullptr},
        {"badchunk", true, DIDUZI_TEST_FAILING_ENCODER, "chunk"},
    };
    for (const Case& c : cases) {
        PutMp3(c.name, 8000);
        if (c.library.empty()) {
            RemoveEncoder();
        } else {
            InstallEncoder(c.library);
        }
        if (c.fails) {
            setenv("DIDUZI_TEST_ENCODER_FAILS", c.fails, 1);
        }
        movie.reset();
        RunDialog([this, &c](RIrorozUdarurUvi& dialog) {
            if (c.records) {
                EXPECT_EQ(movie->Request(Invoke("_ac_startrecord")), Reply("0"));
                recorded = 0;
                RecordFor(dialog.bridge, 7000);
            }
            EXPECT_EQ(movie->Request(Invoke("_ac_endrecord", {c.name})), Reply("-21")) << c.name;
            EXPECT_EQ(movie->Request(Invoke("_ac_uploadrecord", {c.name, "77"})), Reply("无录音")) << c.name;
        });
        unsetenv("DIDUZI_TEST_ENCODER_FAILS");
        EXPECT_FALSE(Exists(Mp3Of(c.name))) << c.name;
        // A take that was saved stays as its WAV.
        EXPECT_EQ(SizeOf(WavOf(c.name)) >= 44 + 7000 * 16, c.records) << c.name;
    }
    EXPECT_TRUE(Uploads().empty());
}

TEST_F(RecordUploadTest, NothingIsSentWithoutARecording) {
    testenv::WriteHostFile(Mp3Of("empty"), "");
    RunDialog([this](RIrorozUdarurUvi&) {
        EXPECT_EQ(movie->Request(Invoke("_ac_uploadrecord", {"missing", "7"})), Reply("无录音"));
        EXPECT_EQ(movie->Request(Invoke("_ac_uploadrecord", {"empty", "7"})), Reply("无录音"));
    });
    EXPECT_TRUE(Uploads().empty());
}

} // namespace
