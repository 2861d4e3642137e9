/*
 * Writes the HTML listing of a folder into the response. The page start and title come from string
 * resources, then one row per visible entry found by a search of request->path. A placeholder
 * follows when no row was written, then a parent link except at the root, then the foot.
 */
#include "client/server/CRequestSocket.h"
#include "framework/ui/app/Resources.h"
#include "resources/Resource.h"

// The HTML page that lists a folder's entries.

void CRequestSocket::AppendListing() {
    CString title = "http://" + CString("localhost") + request->url;
    CString folderUrl = request->url;
    bool root = false;
    // A url ending in "/" is kept as it is, and only "/" itself is the root; any other url gets a
    // "/" so that each entry's link is the url followed by its name.
    if (!folderUrl.IsEmpty() && folderUrl[folderUrl.GetLength() - 1] == '/') {
        root = folderUrl == "/";
    } else {
        folderUrl += "/";
    }
    AppendResourceText(IDS_LISTING_PAGE_START);
    AppendText(title);
    AppendResourceText(IDS_LISTING_AFTER_TITLE);
    if (root) {
        AppendResourceText(IDS_LISTING_EXPLANATION);
    }
    CString columnHead;
    columnHead.Format(fw::LoadStringResource(IDS_LISTING_COLUMN_HEAD), "");
    AppendText(columnHead);

    int listed = 0;
    WIN32_FIND_DATAA entry;
    CString pattern = request->path + "\\" + fw::LoadStringResource(IDS_SERVER_FOLDER_PATTERN);
    HANDLE search = FindFirstFileA(pattern, &entry);
    // When the search fails or finds nothing, no row is written and the empty-folder text follows.
    if (search != INVALID_HANDLE_VALUE) {
        do {
            listed += AppendListingEntry(entry, folderUrl);
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    if (listed == 0) {
        AppendResourceText(IDS_LISTING_EMPTY);
    }
    AppendResourceText(IDS_LISTING_ENTRIES_END);
    if (!root) {
        CString parent;
        parent.Format(fw::LoadStringResource(IDS_LISTING_PARENT), "");
        AppendText(parent);
    }
    AppendResourceText(IDS_LISTING_FOOT);
    AppendText("\r\n", 2);
}

int CRequestSocket::AppendListingEntry(const WIN32_FIND_DATAA& entry, const CString& folderUrl) {
    CString name = entry.cFileName;
    // The "." and ".." entries and hidden ones return 0, so they do not count toward listed.
    if (name == "." || name == ".." || (entry.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) {
        return 0;
    }
    CString date = CTime(entry.ftLastWriteTime).Format(fw::LoadStringResource(IDS_SERVER_LISTING_DATE));
    CString link = folderUrl + name;
    // Only spaces are escaped in the link; the name shown is written as it stands.
    link.Replace(" ", "%20");
    CString size;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        size = "  Folder";
    } else if (entry.nFileSizeHigh != 0) {
        size = "   &gt; 4GB";
    } else if (entry.nFileSizeLow < 1024) {
        size = "    &lt; 1K";
    } else {
        size.Format("%7dK", static_cast<int>(entry.nFileSizeLow >> 10));
    }
    CString line;
    line.Format(fw::LoadStringResource(IDS_LISTING_ENTRY), date.GetString(), size.GetString(),
                link.GetString(), "", name.GetString());
    AppendText(line);
    return 1;
}
