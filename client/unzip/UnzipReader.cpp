/*
 * Extracts entries from a ZIP archive through minizip, which reads the archive via
 * ZipArchiveSource callbacks. Open builds the callbacks, opens the archive and records where entry
 * 0 lies. GetItem walks to an entry with GoToEntry, reads its central record and local extra field
 * into a ZipItem, and caches the facts that extraction needs. UnzipToFile checks the target path,
 * makes its folders and hands over to WriteEntry, which writes to a temporary beside the target
 * through CopyEntryTo or, for encrypted entries, DecryptEntryTo, then renames it into place.
 * OpenZipReader and CloseZipHandle wrap a reader in a ZipHandle.
 */
#include "client/unzip/UnzipReader.h"

#include "client/unzip/EncryptedEntryDecoder.h"
#include "client/unzip/ZipArchiveSource.h"
#include "client/unzip/ZipNames.h"
#include "client/unzip/ZipTimes.h"
#include "framework/fs/FileApi.h"
#include "framework/fs/TemporaryFile.h"

#include <cstring>
#include <minizip/unzip.h>
#include <vector>

namespace {

constexpr int kCopyBufferSize = 16384;
constexpr int kEncryptionHeaderSize = 12;

// minizip's file functions over the archive source. The opaque pointer is where the open keeps
// the source it made, so that the reader can tell how it was read.
voidpf OpenSourceFunc(voidpf opaque, const void* filename, int mode) {
    // Only a read-only open is served. Any write mode answers null, which makes minizip's open
    // fail.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        return nullptr;
    }
    ZipResult result = ZR_OK;
    ZipArchiveSource* source = OpenArchiveSource(static_cast<const char*>(filename), &result);
    // Open passes &source_ here, so the reader keeps the source that minizip reads through.
    if (opaque) {
        *static_cast<ZipArchiveSource**>(opaque) = source;
    }
    return source;
}

uLong ReadSourceFunc(voidpf, voidpf stream, void* buffer, uLong size) {
    return static_cast<uLong>(ReadArchiveSource(static_cast<ZipArchiveSource*>(stream), buffer, 1, size));
}

// Nothing is ever written: every write reports zero bytes.
uLong WriteSourceFunc(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T TellSourceFunc(voidpf, voidpf stream) {
    std::int64_t position = TellArchiveSource(static_cast<ZipArchiveSource*>(stream));
    // A failed tell becomes the all-ones position, which minizip takes as an error.
    return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long SeekSourceFunc(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* source = static_cast<ZipArchiveSource*>(stream);
    bool moved = false;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        moved = SeekArchiveSource(source, static_cast<std::int64_t>(offset), false);
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        moved = SeekArchiveSource(source, static_cast<std::int64_t>(offset), true);
        break;
    case ZLIB_FILEFUNC_SEEK_CUR: {
        std::int64_t here = TellArchiveSource(source);
        // The offset is added to the told position, and a failed tell fails the seek.
        moved = here >= 0 && SeekArchiveSource(source, here + static_cast<std::int64_t>(offset), false);
        break;
    }
    default:
        break;
    }
    // minizip reads 0 as a successful seek and -1 as a failed one.
    return moved ? 0 : -1;
}

int CloseSourceFunc(voidpf, voidpf stream) {
    CloseArchiveSource(static_cast<ZipArchiveSource*>(stream));
    return 0;
}

// Reports the source's read error flag to minizip.
int ErrorSourceFunc(voidpf, voidpf stream) {
    return static_cast<ZipArchiveSource*>(stream)->readError ? 1 : 0;
}

zlib_filefunc64_def SourceFunctions(ZipArchiveSource** opened) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenSourceFunc;
    functions.zread_file = ReadSourceFunc;
    functions.zwrite_file = WriteSourceFunc;
    functions.ztell64_file = TellSourceFunc;
    functions.zseek64_file = SeekSourceFunc;
    functions.zclose_file = CloseSourceFunc;
    functions.zerror_file = ErrorSourceFunc;
    functions.opaque = opened;
    return functions;
}

bool IsSeparator(char ch) {
    return ch == '\\' || ch == '/';
}

bool WriteAll(HANDLE file, const unsigned char* data, std::size_t size) {
    DWORD written = 0;
    // A short write counts as a failure.
    return WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

void RemoveFile(const CString& path) {
    // The attributes are cleared first, since a temporary may carry an entry's read-only
    // attribute, which would refuse the delete.
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(path);
}

} // namespace

void UnzipReader::ArchiveCloser::operator()(void* archive) const {
    // Any open entry is closed before the archive itself.
    unzCloseCurrentFile(archive);
    unzClose(archive);
}

UnzipReader::UnzipReader() = default;

UnzipReader::~UnzipReader() = default;

ZipResult UnzipReader::Open(const char* path) {
    // A reader holds one archive: a second Open before Close is refused.
    if (archive || currentItem != -1) {
        return ZR_ALREADY;
    }
    char current[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, current);
    // Every Open resets the base folder to the current directory, so SetBaseFolder must be called
    // after Open to take effect.
    SetBaseFolder(current);

    zlib_filefunc64_def functions = SourceFunctions(&source_);
    archive.reset(unzOpen2_64(path, &functions));
    if (!archive) {
        source_ = nullptr;
        return ZR_NOFILE;
    }
    unz_global_info64 info{};
    // More entries than an int32 holds are refused, since entry indexes are ints.
    if (unzGetGlobalInfo64(archive.get(), &info) != UNZ_OK || info.number_entry > 0x7FFFFFFF) {
        archive.reset();
        source_ = nullptr;
        return ZR_NOFILE;
    }
    entryCount_ = static_cast<std::int32_t>(info.number_entry);
    // Opening leaves minizip on the first entry (when there is one).
    archiveEntry_ = entryCount_ > 0 ? 0 : -1;
    entryPositions_.clear();
    // No entry is known to be out of reach yet. The first entry's position is recorded now, while
    // minizip stands on it.
    unreachableFrom_ = entryCount_;
    RememberEntryPosition();
    if (entryPositions_.empty()) {
        // Not even the first entry could be read.
        unreachableFrom_ = 0;
    }
    return ZR_OK;
}

ZipResult UnzipReader::SetBaseFolder(const char* folder) {
    baseFolder = folder ? folder : "";
    // Adds a backslash unless the text already ends in either separator: "C:\data" becomes
    // "C:\data\", while "C:/data/" stays as it is.
    if (baseFolder.IsEmpty() || !IsSeparator(baseFolder[baseFolder.GetLength() - 1])) {
        baseFolder += "\\";
    }
    return ZR_OK;
}

void UnzipReader::CloseCurrentEntry() {
    if (currentItem != -1 && archive) {
        unzCloseCurrentFile(archive.get());
    }
    currentItem = -1;
}

void UnzipReader::RememberEntryPosition() {
    // Positions are appended only in entry order, so entryPositions_[i] is always entry i. After a
    // failed position read, later entries are not recorded either and are reached by stepping.
    if (archiveEntry_ < 0 || static_cast<std::size_t>(archiveEntry_) != entryPositions_.size()) {
        return;
    }
    unz64_file_pos position{};
    if (unzGetFilePos64(archive.get(), &position) == UNZ_OK) {
        entryPositions_.push_back(position);
    }
}

// Example: the positions of entries 0 to 4 are known and entry 7 is wanted. It jumps to 4, steps
// three times and records 5, 6 and 7. A failed step from 5 would set unreachableFrom_ to 6.
ZipResult UnzipReader::GoToEntry(int index) {
    // The central directory cannot be stepped past a broken record: the entries after it are out
    // of reach, and stepping again would not change that.
    if (index >= unreachableFrom_) {
        return ZR_CORRUPT;
    }
    unzFile zip = archive.get();
    if (archiveEntry_ == index) {
        return ZR_OK;
    }
    // An entry reached before is gone to directly, so that no order of requests walks the
    // directory more than once.
    if (static_cast<std::size_t>(index) < entryPositions_.size()) {
        unz64_file_pos position = entryPositions_[static_cast<std::size_t>(index)];
        if (unzGoToFilePos64(zip, &position) != UNZ_OK) {
            // -1 marks minizip's position as unknown, so the next call jumps instead of trusting
            // it.
            archiveEntry_ = -1;
            return ZR_CORRUPT;
        }
        archiveEntry_ = index;
        return ZR_OK;
    }
    int last = static_cast<int>(entryPositions_.size()) - 1;
    if (last < 0) {
        // Not even the first entry could be read.
        return ZR_CORRUPT;
    }
    if (archiveEntry_ != last) {
        unz64_file_pos position = entryPositions_.back();
        if (unzGoToFilePos64(zip, &position) != UNZ_OK) {
            archiveEntry_ = -1;
            return ZR_CORRUPT;
        }
        archiveEntry_ = last;
    }
    while (archiveEntry_ < index) {
        if (unzGoToNextFile(zip) != UNZ_OK) {
            unreachableFrom_ = archiveEntry_ + 1;
            archiveEntry_ = -1;
            return ZR_CORRUPT;
        }
        ++archiveEntry_;
        RememberEntryPosition();
    }
    return ZR_OK;
}

ZipResult UnzipReader::GetItem(int index, ZipItem* item) {
    if (!archive || !item || index < -1 || index >= entryCount_) {
        return ZR_ARGS;
    }
    CloseCurrentEntry();
    // A cached item is answered without moving minizip.
    if (index == cachedIndex && index != -1) {
        *item = cachedItem;
        return ZR_OK;
    }
    // Index -1 asks for the count: a blank item whose index is the number of entries.
    if (index == -1) {
        *item = ZipItem();
        item->index = entryCount_;
        return ZR_OK;
    }
    if (ZipResult moved = GoToEntry(index)) {
        return moved;
    }
    unzFile zip = archive.get();
    unz_file_info64 info{};
    char storedName[MAX_PATH + 1] = {};
    if (unzGetCurrentFileInfo64(zip, &info, storedName, sizeof storedName, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
        return ZR_CORRUPT;
    }
    // The name buffer holds MAX_PATH bytes plus a terminator; a longer name would have come back
    // cut, so it is refused.
    if (info.size_filename >= MAX_PATH) {
        return ZR_ARGS;
    }

    // Opening the entry raw checks its local header against the central record and finds its
    // local extra field, without starting any decompression.
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(zip, &method, &level, 1) != UNZ_OK) {
        return ZR_CORRUPT;
    }
    // A null buffer asks for the extra field's length; the field is then read into a buffer of
    // that size.
    int extraLength = unzGetLocalExtrafield(zip, nullptr, 0);
    std::vector<unsigned char> extra(extraLength > 0 ? static_cast<std::size_t>(extraLength) : 0);
    int extraRead =
        extraLength > 0 ? unzGetLocalExtrafield(zip, extra.data(), static_cast<unsigned>(extraLength)) : 0;
    unzCloseCurrentFile(zip);
    // The entry is closed before this check, so no failure leaves it open.
    if (extraLength < 0 || extraRead != extraLength) {
        return ZR_READ;
    }

    ZipItem filled;
    filled.index = index;
    CString name = CleanZipName(storedName);
    std::memcpy(filled.name, name.GetString(), static_cast<std::size_t>(name.GetLength()) + 1);
    // The high byte of "version made by" names the host system the attributes were written on, and
    // it is passed with them to ZipAttributes.
    filled.attr =
        ZipAttributes(static_cast<std::uint32_t>(info.external_fa), static_cast<int>(info.version >> 8));
    filled.compressedSize = static_cast<std::int32_t>(info.compressed_size);
    filled.uncompressedSize = static_cast<std::int32_t>(info.uncompressed_size);
    // dosDate carries the date in its high 16 bits and the time in its low 16. All three times
    // start from it before ApplyExtendedTimestamp is given the local extra field.
    FILETIME dosTime = ZipDosTimeToFileTime(static_cast<std::uint16_t>(info.dosDate >> 16),
                                            static_cast<std::uint16_t>(info.dosDate & 0xFFFF));
    filled.atime = filled.ctime = filled.mtime = dosTime;
    ApplyExtendedTimestamp(extra.data(), extra.size(), filled);

    *item = filled;
    cachedItem = filled;
    cachedIndex = index;
    // WriteEntry, CopyEntryTo and DecryptEntryTo read these facts rather than the archive, so they
    // describe cachedIndex only.
    cachedFacts_.method = static_cast<int>(info.compression_method);
    cachedFacts_.flag = static_cast<int>(info.flag);
    cachedFacts_.crc = static_cast<std::uint32_t>(info.crc);
    cachedFacts_.dosTime = static_cast<std::uint32_t>(info.dosDate & 0xFFFF);
    cachedFacts_.uncompressedSize = info.uncompressed_size;
    return ZR_OK;
}

ZipResult UnzipReader::UnzipToFile(int index, const char* targetName) {
    CloseCurrentEntry();
    if (!archive || !targetName || index < 0 || index >= entryCount_) {
        return ZR_ARGS;
    }
    // GoToEntry comes first because GetItem may answer from its cache and leave minizip elsewhere,
    // while WriteEntry opens whatever entry minizip stands on.
    if (ZipResult moved = GoToEntry(index)) {
        return moved;
    }
    ZipItem item;
    if (ZipResult got = GetItem(index, &item)) {
        return got;
    }
    CString target(targetName);

    // A folder entry only makes its folders; nothing is written.
    if (item.attr & FILE_ATTRIBUTE_DIRECTORY) {
        if (IsAbsoluteZipPath(target)) {
            if (target.GetLength() >= MAX_PATH) {
                return ZR_ARGS;
            }
            CreateFolderPath(nullptr, target);
        } else {
            // A relative target must not climb out of the base folder, and the joined path must
            // fit in MAX_PATH.
            if (ReachesOutside(target) || (baseFolder + target).GetLength() >= MAX_PATH) {
                return ZR_ARGS;
            }
            CreateFolderPath(baseFolder, target);
        }
        return ZR_OK;
    }

    // The split is at the last separator of either kind: "a/b\c.txt" gives "a/b\" and "c.txt".
    // With no separator, the folder part is empty.
    int split = -1;
    for (int i = 0; i < target.GetLength(); ++i) {
        if (IsSeparator(target[i])) {
            split = i;
        }
    }
    CString folderPart = target.Left(split + 1);
    CString filePart = target.Mid(split + 1);
    bool absolute = IsAbsoluteZipPath(folderPart);
    CString outputPath = absolute ? folderPart + filePart : baseFolder + folderPart + filePart;
    if (folderPart.GetLength() >= MAX_PATH || outputPath.GetLength() >= MAX_PATH ||
        (!absolute && ReachesOutside(target))) {
        return ZR_ARGS;
    }
    if (absolute) {
        CreateFolderPath(nullptr, folderPart);
    } else {
        CreateFolderPath(baseFolder, folderPart);
    }
    return WriteEntry(item, outputPath);
}

ZipResult UnzipReader::WriteEntry(const ZipItem& item, const CString& outputPath) {
    // A file that is there already must be one we may replace; it stays untouched until the
    // entry is complete.
    DWORD existing = GetFileAttributesA(outputPath);
    if (existing != INVALID_FILE_ATTRIBUTES) {
        if (existing & FILE_ATTRIBUTE_DIRECTORY) {
            return ZR_NOFILE;
        }
        // An existing target must open for writing with no sharing, so one that is read-only or
        // held open elsewhere fails here, before any work is done.
        HANDLE probe = CreateFileA(outputPath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            return ZR_NOFILE;
        }
        CloseHandle(probe);
    }

    // The entry is written under a temporary name of this process beside its file, so the rename
    // that puts it in place never crosses file systems, and a start after this process has ended
    // can tell the temporary for one that nobody finishes.
    DWORD attributes = item.attr & ~FILE_ATTRIBUTE_DIRECTORY;
    CString temporary;
    // The directory bit is dropped, and an entry without attributes gets FILE_ATTRIBUTE_NORMAL.
    fw::UniqueHandle created = fw::CreateTemporaryBeside(outputPath, fw::kTemporarySuffix, temporary,
                                                         attributes ? attributes : FILE_ATTRIBUTE_NORMAL);
    if (!created) {
        return ZR_NOFILE;
    }
    // The handle is owned by hand from here and is closed below, before the rename.
    HANDLE output = created.Release();

    // The copy buffer is made once and reused by later entries of this reader.
    if (!copyBuffer) {
        copyBuffer.reset(new unsigned char[kCopyBufferSize]);
    }
    // General purpose flag bit 0 marks an encrypted entry.
    ZipResult result = (cachedFacts_.flag & 1) ? DecryptEntryTo(output) : CopyEntryTo(output);
    if (result == ZR_OK) {
        SetFileTime(output, &item.ctime, &item.atime, &item.mtime);
    }
    CloseHandle(output);
    // currentItem is set only once CopyEntryTo or DecryptEntryTo has opened the entry in minizip.
    if (currentItem != -1) {
        // A wrong CRC means the data is not what was stored: the entry did not come out whole.
        int closed = unzCloseCurrentFile(archive.get());
        currentItem = -1;
        if (result == ZR_OK && closed == UNZ_CRCERROR) {
            result = ZR_FLATE;
        }
    }
    // Only a complete entry is renamed over the target. On any failure the temporary is removed
    // and an existing file is left as it was.
    if (result == ZR_OK && !MoveFileExA(temporary, outputPath, MOVEFILE_REPLACE_EXISTING)) {
        result = ZR_NOFILE;
    }
    if (result != ZR_OK) {
        RemoveFile(temporary);
    }
    return result;
}

ZipResult UnzipReader::CopyEntryTo(HANDLE output) {
    unzFile zip = archive.get();
    // minizip reads only what it can decompress; any other method would reach an inflater it never
    // made.
    if (cachedFacts_.method != 0 && cachedFacts_.method != Z_DEFLATED) {
        return ZR_FLATE;
    }
    // Opened for decompression, without a password.
    if (unzOpenCurrentFile3(zip, nullptr, nullptr, 0, nullptr) != UNZ_OK) {
        return ZR_FLATE;
    }
    currentItem = cachedIndex;
    for (;;) {
        int read = unzReadCurrentFile(zip, copyBuffer.get(), kCopyBufferSize);
        if (read < 0) {
            return ZR_FLATE;
        }
        if (read > 0 && !WriteAll(output, copyBuffer.get(), static_cast<std::size_t>(read))) {
            return ZR_WRITE;
        }
        // unzeof ends the copy at the entry's end; a read of zero bytes before that means the data
        // stopped early.
        if (unzeof(zip)) {
            return ZR_OK;
        }
        if (read == 0) {
            return ZR_FLATE;
        }
    }
}

ZipResult UnzipReader::DecryptEntryTo(HANDLE output) {
    unzFile zip = archive.get();
    if (!EncryptedEntryDecoder::Supports(cachedFacts_.method)) {
        return ZR_FLATE;
    }
    // Opened raw, so reads give the encrypted bytes with the header first, and the decoder does
    // both the decryption and the inflation.
    if (unzOpenCurrentFile2(zip, nullptr, nullptr, 1) != UNZ_OK) {
        return ZR_FLATE;
    }
    currentItem = cachedIndex;
    EncryptedEntryDecoder decoder(cachedFacts_.method, cachedFacts_.uncompressedSize, password.get());

    unsigned char header[kEncryptionHeaderSize];
    int have = 0;
    // Reads may return fewer bytes than asked; the loop gathers all 12 header bytes or fails.
    while (have < kEncryptionHeaderSize) {
        int read =
            unzReadCurrentFile(zip, header + have, static_cast<unsigned>(kEncryptionHeaderSize - have));
        if (read <= 0) {
            return ZR_FLATE;
        }
        have += read;
    }
    // Entries whose sizes follow their data carry the DOS time's high byte as the check byte.
    unsigned char checkByte = (cachedFacts_.flag & 8) ? static_cast<unsigned char>(cachedFacts_.dosTime >> 8)
                                                      : static_cast<unsigned char>(cachedFacts_.crc >> 24);
    // The check is one byte, so a wrong password can pass it; the CRC comparison at the end is the
    // second check.
    if (!decoder.CheckHeader(header, checkByte)) {
        return ZR_PASSWORD;
    }

    auto sink = [output](const unsigned char* data, std::size_t size) {
        return WriteAll(output, data, size);
    };
    while (!decoder.Finished()) {
        int read = unzReadCurrentFile(zip, copyBuffer.get(), kCopyBufferSize);
        // Running out of raw data before the decoder finishes means the entry is cut short.
        if (read <= 0) {
            return ZR_FLATE;
        }
        switch (decoder.Decode(copyBuffer.get(), static_cast<std::size_t>(read), sink)) {
        case EncryptedEntryDecoder::Status::Ok:
            break;
        case EncryptedEntryDecoder::Status::DataError:
            return ZR_FLATE;
        case EncryptedEntryDecoder::Status::WriteError:
            return ZR_WRITE;
        }
    }
    // The CRC of the decoded bytes must match the central record's.
    return decoder.Crc() == cachedFacts_.crc ? ZR_OK : ZR_FLATE;
}

ZipResult UnzipReader::Close() {
    CloseCurrentEntry();
    archive.reset();
    archiveEntry_ = -1;
    entryCount_ = 0;
    entryPositions_.clear();
    unreachableFrom_ = 0;
    source_ = nullptr;
    // The cache describes the archive that was open; another may be opened next.
    cachedIndex = -1;
    return ZR_OK;
}

ZipHandle* OpenZipReader(const char* path) {
    auto reader = std::make_unique<UnzipReader>();
    // On failure the unique_ptr deletes the reader.
    if (reader->Open(path) != ZR_OK) {
        return nullptr;
    }
    auto* handle = new ZipHandle;
    // The handle owns the reader from here, and CloseZipHandle frees both.
    handle->reader = reader.release();
    return handle;
}

ZipResult ZipHandleReader(ZipHandle* handle, UnzipReader** reader) {
    if (!handle) {
        return ZR_ARGS;
    }
    // A handle of another kind, or one without a reader, is refused.
    if (handle->kind != kZipHandleReader || !handle->reader) {
        return ZR_NOTINITED;
    }
    *reader = handle->reader;
    return ZR_OK;
}

ZipResult CloseZipHandle(ZipHandle* handle) {
    UnzipReader* reader = nullptr;
    if (ZipResult result = ZipHandleReader(handle, &reader)) {
        return result;
    }
    // After this the handle and its reader are deleted, and the pointer must not be used again.
    reader->Close();
    delete reader;
    delete handle;
    return ZR_OK;
}
