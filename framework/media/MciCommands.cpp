/*
 * Runs MCI commands against WaveRecording objects kept in a map keyed by device id, all under one
 * mutex. MCI_OPEN checks its flags and adds a fresh recording; every other command first looks its
 * id up, refuses MCI_NOTIFY, then goes to the matching WaveRecording method.
 */
#include "framework/fs/HostFile.h"
#include "framework/fs/Prefix.h"
#include "framework/media/Mmsystem.h"
#include "framework/media/WaveRecording.h"

#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <strings.h>

namespace {

constexpr const char* kDefaultCaptureDevice = "default";

std::mutex devicesMutex;
std::map<MCIDEVICEID, std::unique_ptr<fw::WaveRecording>> devices;
// Ids count up from 1 and are not taken back when a device closes.
MCIDEVICEID nextDeviceId = 1;

// The capture device: the first line of <prefix>/recorder-device when there is one, else ALSA's
// default device.
std::string CaptureDeviceName() {
    std::string text;
    fw::ReadHostFile(fw::PrefixFile("recorder-device"), text);
    std::istringstream in(text);
    std::string line;
    if (std::getline(in, line)) {
        // Trailing CR, spaces and tabs go first, then leading blanks are skipped: "  hw:1,0\r"
        // gives "hw:1,0", and a blank first line falls through to the default.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        size_t start = line.find_first_not_of(" \t");
        if (start != std::string::npos) {
            return line.substr(start);
        }
    }
    return kDefaultCaptureDevice;
}

// The caller's param is taken as a pointer to the command's parameter record.
template <typename T> T* Parms(DWORD_PTR param) {
    return reinterpret_cast<T*>(param);
}

MCIERROR Open(DWORD flags, MCI_OPEN_PARMSA* parms) {
    if (!parms) {
        return MCIERR_NULL_PARAMETER_BLOCK;
    }
    if (!(flags & MCI_OPEN_TYPE) || !parms->lpstrDeviceType) {
        return MCIERR_DEVICE_TYPE_REQUIRED;
    }
    if (flags & (MCI_OPEN_TYPE_ID | MCI_OPEN_ELEMENT_ID | MCI_NOTIFY)) {
        return MCIERR_FLAGS_NOT_COMPATIBLE;
    }
    if (strcasecmp(parms->lpstrDeviceType, "waveaudio") != 0) {
        return MCIERR_INVALID_DEVICE_NAME;
    }
    // Only new recordings: playing or editing an existing file, and aliases, are not needed.
    bool newRecording = (flags & MCI_OPEN_ELEMENT) && parms->lpstrElementName && !*parms->lpstrElementName;
    if (!newRecording || (flags & (MCI_OPEN_ALIAS | MCI_OPEN_SHAREABLE))) {
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
    // An id is used only once every check has passed, so a refused open takes none.
    MCIDEVICEID id = nextDeviceId++;
    devices[id] = std::make_unique<fw::WaveRecording>();
    parms->wDeviceID = id;
    return 0;
}

MCIERROR Status(fw::WaveRecording& recording, DWORD flags, MCI_STATUS_PARMS* parms) {
    if (!parms) {
        return MCIERR_NULL_PARAMETER_BLOCK;
    }
    if (!(flags & MCI_STATUS_ITEM)) {
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
    switch (parms->dwItem) {
    case MCI_STATUS_LENGTH:
        parms->dwReturn = recording.LengthMs();
        return 0;
    case MCI_STATUS_MODE:
        parms->dwReturn = recording.Recording() ? MCI_MODE_RECORD : MCI_MODE_STOP;
        return 0;
    default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

} // namespace

MCIERROR mciSendCommandA(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR param) {
    // The whole call holds the lock, including a stop's wait for the capture thread, so commands
    // to other devices wait for it.
    std::lock_guard lock(devicesMutex);
    auto command = static_cast<DWORD>(flags);
    if (message == MCI_OPEN) {
        return Open(command, Parms<MCI_OPEN_PARMSA>(param));
    }
    auto found = devices.find(device);
    if (found == devices.end()) {
        return MCIERR_INVALID_DEVICE_ID;
    }
    fw::WaveRecording& recording = *found->second;
    // Tested only after the lookup, so an unknown id with MCI_NOTIFY still answers
    // MCIERR_INVALID_DEVICE_ID.
    if (command & MCI_NOTIFY) {
        return MCIERR_FLAGS_NOT_COMPATIBLE;
    }
    switch (message) {
    case MCI_CLOSE:
        // Erasing destroys the WaveRecording, whose destructor stops its capture thread and closes
        // its spool.
        devices.erase(found);
        return 0;
    case MCI_SET:
        if (!param) {
            return MCIERR_NULL_PARAMETER_BLOCK;
        }
        return recording.SetFormat(*Parms<MCI_WAVE_SET_PARMS>(param), command);
    case MCI_RECORD:
        // Recording a range of an existing recording is not needed: only appending.
        if (command & (MCI_FROM | MCI_TO)) {
            return MCIERR_UNSUPPORTED_FUNCTION;
        }
        // The device name is read again at each record, so an edited file applies from the next
        // recording.
        return recording.Record(CaptureDeviceName());
    case MCI_STOP:
        recording.Stop();
        return 0;
    case MCI_STATUS:
        return Status(recording, command, Parms<MCI_STATUS_PARMS>(param));
    case MCI_SAVE: {
        auto* parms = Parms<MCI_SAVE_PARMSA>(param);
        if (!(command & MCI_SAVE_FILE) || !parms || !parms->lpfilename || !*parms->lpfilename) {
            return MCIERR_UNNAMED_RESOURCE;
        }
        return recording.Save(parms->lpfilename);
    }
    default:
        return MCIERR_UNRECOGNIZED_COMMAND;
    }
}
