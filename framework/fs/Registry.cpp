/*
 * Answers the registry calls for HKEY_CLASSES_ROOT extensions from a MIME table that is parsed on
 * first lookup into a shared map. Types() parses under the state mutex and hands out a shared_ptr,
 * so a lookup keeps the map it took even if SetMimeTypesFile drops it meanwhile. An opened key is
 * a heap OpenKey holding its content type, which the caller hands back to RegCloseKey.
 */
#include "framework/fs/Registry.h"

#include "framework/fs/HostFile.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

namespace {

constexpr const char* kSystemMimeTypes = "/etc/mime.types";
constexpr const char* kContentTypeValue = "Content Type";

using ContentTypes = std::unordered_map<std::string, std::string>;

struct RegistryState {
    std::mutex mutex;
    std::string mimeFile = kSystemMimeTypes;
    // Null until the first lookup and again after SetMimeTypesFile; Types() reads the file then.
    std::shared_ptr<const ContentTypes> types;
};

RegistryState& State() {
    static RegistryState state;
    return state;
}

// Only A to Z change; every other byte, including non-ASCII ones, passes as it is.
std::string Lower(std::string text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
    }
    return text;
}

// Lines of "type ext ext ...", "#" comments; the first line that names an extension wins.
std::shared_ptr<const ContentTypes> ReadMimeTypes(const std::string& path) {
    auto types = std::make_shared<ContentTypes>();
    std::string text;
    // The result is not checked: a missing or unreadable table gives an empty map, and every key
    // then answers not found.
    fw::ReadHostFile(path, text);
    std::istringstream file(text);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string type;
        // A blank line has no first word and a line whose first word starts with "#" is skipped.
        if (!(words >> type) || type[0] == '#') {
            continue;
        }
        std::string extension;
        while (words >> extension) {
            // emplace keeps the first entry, so after "text/plain txt" a later "text/x-foo TXT"
            // leaves ".txt" as text/plain.
            types->emplace("." + Lower(extension), type);
        }
    }
    return types;
}

std::shared_ptr<const ContentTypes> Types() {
    RegistryState& state = State();
    std::lock_guard lock(state.mutex);
    if (!state.types) {
        state.types = ReadMimeTypes(state.mimeFile);
    }
    return state.types;
}

// An open key: the content type of one extension.
struct OpenKey {
    std::string contentType;
};

constexpr LSTATUS kSuccess = 0;
constexpr LSTATUS kFileNotFound = 2;
constexpr LSTATUS kInvalidHandle = 6;
constexpr LSTATUS kInvalidParameter = 87;
constexpr LSTATUS kMoreData = 234;

} // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, HKEY* result) {
    if (result == nullptr || subKey == nullptr) {
        return kInvalidParameter;
    }
    *result = nullptr;
    if (key != HKEY_CLASSES_ROOT) {
        return kFileNotFound;
    }
    std::shared_ptr<const ContentTypes> types = Types();
    // The sub key must carry its leading dot, as the stored keys do: ".HTML" lowers to ".html".
    auto found = types->find(Lower(subKey));
    if (found == types->end()) {
        return kFileNotFound;
    }
    *result = reinterpret_cast<HKEY>(new OpenKey{found->second});
    return kSuccess;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
    // The predefined root is no OpenKey, so it is refused before any cast.
    if (key == nullptr || key == HKEY_CLASSES_ROOT) {
        return kInvalidHandle;
    }
    if (valueName == nullptr || strcasecmp(valueName, kContentTypeValue) != 0) {
        return kFileNotFound;
    }
    const std::string& value = reinterpret_cast<OpenKey*>(key)->contentType;
    // The terminator is counted: "text/html" has 9 characters and needs 10 bytes.
    DWORD needed = static_cast<DWORD>(value.size() + 1);
    if (type != nullptr) {
        *type = REG_SZ;
    }
    if (data == nullptr) {
        if (dataSize != nullptr) {
            *dataSize = needed;
        }
        return kSuccess;
    }
    if (dataSize == nullptr) {
        return kInvalidParameter;
    }
    // A buffer too small gets nothing copied, only the size it needs.
    if (*dataSize < needed) {
        *dataSize = needed;
        return kMoreData;
    }
    std::memcpy(data, value.c_str(), needed);
    *dataSize = needed;
    return kSuccess;
}

LSTATUS RegCloseKey(HKEY key) {
    if (key == nullptr || key == HKEY_CLASSES_ROOT) {
        return kInvalidHandle;
    }
    delete reinterpret_cast<OpenKey*>(key);
    return kSuccess;
}

void fw::SetMimeTypesFile(const char* hostPath) {
    RegistryState& state = State();
    std::lock_guard lock(state.mutex);
    state.mimeFile = hostPath != nullptr ? hostPath : kSystemMimeTypes;
    // The next Types() call rereads; maps already handed out stay alive through their shared_ptr.
    state.types.reset();
}
