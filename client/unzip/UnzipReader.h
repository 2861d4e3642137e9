#pragma once

#include "client/unzip/ZipItem.h"
#include "framework/text/CString.h"

#include <cstdint>
#include <memory>
#include <vector>

struct ZipArchiveSource;
struct unz64_file_pos_s;

// The unzip front end: a reader over one zip archive that reports its entries as ZipItem records
// and writes them under a base folder. Only reading exists.
//
//   ZipHandle* handle = OpenZipReader(path);        // nullptr when it is no archive
//   handle->reader->SetBaseFolder(folder);
//   handle->reader->GetItem(-1, &item);             // item.index: the number of entries
//   handle->reader->GetItem(i, &item);
//   handle->reader->UnzipToFile(i, item.name);
//   CloseZipHandle(handle);
//
// Each entry is written to a temporary file beside its target and renamed into place once it is
// complete, so a failing entry never leaves a truncated file nor destroys the file it would have
// replaced. Names that leave the base folder ("..") and paths of MAX_PATH characters or more are
// refused with ZR_ARGS, and nothing is written for them.
//
// Threads: one thread uses a reader from its opening to its close; there is no shared state.
class UnzipReader {
public:
    UnzipReader();
    // Frees the password and the copy buffer; an archive still open is closed too.
    ~UnzipReader();
    UnzipReader(const UnzipReader&) = delete;
    UnzipReader& operator=(const UnzipReader&) = delete;

    // Opens the archive; the base folder becomes the current folder.
    ZipResult Open(const char* path);
    // Relative names are joined to this folder; a separator is added when it has none at its end.
    ZipResult SetBaseFolder(const char* folder);
    // Fills the item of an entry, or with index -1 the number of entries in item->index.
    ZipResult GetItem(int index, ZipItem* item);
    // Writes the entry to the target name: relative names under the base folder, absolute ones as
    // they are. Folders are made as needed; a directory entry only makes its folders.
    ZipResult UnzipToFile(int index, const char* targetName);
    // Closes the archive. Always ZR_OK.
    ZipResult Close();
    // The source the open archive is read through; nullptr when none is open.
    const ZipArchiveSource* Source() const { return source_; }

    struct ArchiveCloser {
        void operator()(void* archive) const;
    };

    std::unique_ptr<void, ArchiveCloser> archive;
    std::int32_t currentItem = -1;
    ZipItem cachedItem;
    std::int32_t cachedIndex = -1;
    std::unique_ptr<char[]> password; // nothing sets it: encrypted entries meet the empty password
    std::unique_ptr<unsigned char[]> copyBuffer;
    CString baseFolder;

private:
    // What the extraction needs of an entry beyond its item.
    struct EntryFacts {
        int method = 0;
        int flag = 0;
        std::uint32_t crc = 0;
        std::uint32_t dosTime = 0;
        std::uint64_t uncompressedSize = 0;
    };

    void CloseCurrentEntry();
    ZipResult GoToEntry(int index);
    void RememberEntryPosition();
    ZipResult WriteEntry(const ZipItem& item, const CString& outputPath);
    ZipResult CopyEntryTo(HANDLE output);
    ZipResult DecryptEntryTo(HANDLE output);

    std::int32_t entryCount_ = 0;
    std::int32_t archiveEntry_ = -1; // the entry minizip stands on; -1 when unknown
    // Where minizip found each entry reached so far, by index, and the first entry that stepping
    // through the directory cannot reach (the entry count when none failed).
    std::vector<unz64_file_pos_s> entryPositions_;
    std::int32_t unreachableFrom_ = 0;
    ZipArchiveSource* source_ = nullptr; // owned by the archive
    EntryFacts cachedFacts_;
};

// The caller's hold on a reader.
constexpr std::int32_t kZipHandleReader = 1;

struct ZipHandle {
    std::int32_t kind = kZipHandleReader;
    UnzipReader* reader = nullptr; // owned
};

// A new handle holding a reader opened on the archive; nullptr when it cannot be opened.
ZipHandle* OpenZipReader(const char* path);

// The reader of a handle: ZR_ARGS for a null handle, ZR_NOTINITED for one that holds no reader.
ZipResult ZipHandleReader(ZipHandle* handle, UnzipReader** reader);

// Closes the reader, destroys it and frees the handle; the code of ZipHandleReader otherwise.
ZipResult CloseZipHandle(ZipHandle* handle);
