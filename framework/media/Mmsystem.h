#pragma once

#include "framework/base/WinTypes.h"

#include <cstdint>

// The multimedia control interface (MCI) as the client reaches it: one device type, "waveaudio",
// opened as a new, unnamed recording, recorded from the host's capture device (ALSA: "default", or
// the device named on the first line of <prefix>/recorder-device) and saved as a RIFF WAVE file.
//
// Commands and their flags:
//   MCI_OPEN    MCI_OPEN_TYPE "waveaudio" with MCI_OPEN_ELEMENT "" (a new recording); answers the
//               device id in wDeviceID. Another type, a file element or an alias is refused.
//   MCI_SET     the MCI_WAVE_SET_* fields of MCI_WAVE_SET_PARMS (PCM only); refused while recording.
//   MCI_RECORD  no flags: opens the capture device and records on a thread of its own, appending to
//               what the recording holds; the call returns at once.
//   MCI_STOP    stops recording; what was recorded is kept.
//   MCI_STATUS  MCI_STATUS_ITEM with MCI_STATUS_LENGTH (milliseconds recorded) or MCI_STATUS_MODE.
//   MCI_SAVE    MCI_SAVE_FILE: stops recording and writes the file (44-byte header, then the samples).
//   MCI_CLOSE   stops recording and discards the recording; the id is no longer valid.
// MCI_WAIT is accepted everywhere: every command but the recording itself completes before the call
// returns. MCI_NOTIFY is not supported.
//
// The capture thread never takes more sound than the time the recording has run (as fw::Clock()
// counts it) allows, so a device that delivers faster than real time, such as a file-backed one,
// records at the pace of a microphone.
//
// Threads: any; commands are serialised.

using DWORD_PTR = std::uintptr_t;
using MCIDEVICEID = UINT;
using MCIERROR = DWORD;

constexpr UINT MCI_OPEN = 0x0803;
constexpr UINT MCI_CLOSE = 0x0804;
constexpr UINT MCI_STOP = 0x0808;
constexpr UINT MCI_SET = 0x080D;
constexpr UINT MCI_RECORD = 0x080F;
constexpr UINT MCI_SAVE = 0x0813;
constexpr UINT MCI_STATUS = 0x0814;

constexpr DWORD MCI_NOTIFY = 0x00000001;
constexpr DWORD MCI_WAIT = 0x00000002;
constexpr DWORD MCI_FROM = 0x00000004;
constexpr DWORD MCI_TO = 0x00000008;

constexpr DWORD MCI_OPEN_SHAREABLE = 0x00000100;
constexpr DWORD MCI_OPEN_ELEMENT = 0x00000200;
constexpr DWORD MCI_OPEN_ALIAS = 0x00000400;
constexpr DWORD MCI_OPEN_ELEMENT_ID = 0x00000800;
constexpr DWORD MCI_OPEN_TYPE_ID = 0x00001000;
constexpr DWORD MCI_OPEN_TYPE = 0x00002000;

constexpr DWORD MCI_SAVE_FILE = 0x00000100;

constexpr DWORD MCI_STATUS_ITEM = 0x00000100;
constexpr DWORD MCI_STATUS_LENGTH = 0x00000001;
constexpr DWORD MCI_STATUS_MODE = 0x00000004;
constexpr DWORD MCI_MODE_STOP = 525;
constexpr DWORD MCI_MODE_RECORD = 527;

constexpr DWORD MCI_WAVE_SET_FORMATTAG = 0x00010000;
constexpr DWORD MCI_WAVE_SET_CHANNELS = 0x00020000;
constexpr DWORD MCI_WAVE_SET_SAMPLESPERSEC = 0x00040000;
constexpr DWORD MCI_WAVE_SET_AVGBYTESPERSEC = 0x00080000;
constexpr DWORD MCI_WAVE_SET_BLOCKALIGN = 0x00100000;
constexpr DWORD MCI_WAVE_SET_BITSPERSAMPLE = 0x00200000;

constexpr WORD WAVE_FORMAT_PCM = 1;

// MCI's error numbers.
constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = 257;
constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = 261;
constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = 263;
constexpr MCIERROR MCIERR_OUT_OF_MEMORY = 264;
constexpr MCIERROR MCIERR_UNSUPPORTED_FUNCTION = 274;
constexpr MCIERROR MCIERR_OUTOFRANGE = 282;
constexpr MCIERROR MCIERR_FLAGS_NOT_COMPATIBLE = 284;
constexpr MCIERROR MCIERR_FILE_NOT_SAVED = 286;
constexpr MCIERROR MCIERR_DEVICE_TYPE_REQUIRED = 287;
constexpr MCIERROR MCIERR_NULL_PARAMETER_BLOCK = 297;
constexpr MCIERROR MCIERR_UNNAMED_RESOURCE = 298;
constexpr MCIERROR MCIERR_NONAPPLICABLE_FUNCTION = 302;
constexpr MCIERROR MCIERR_WAVE_INPUTSINUSE = 322;
constexpr MCIERROR MCIERR_WAVE_INPUTSUNSUITABLE = 328;
constexpr MCIERROR MCIERR_FILE_WRITE = 349;

struct MCI_GENERIC_PARMS {
    DWORD_PTR dwCallback = 0;
};

struct MCI_OPEN_PARMSA {
    DWORD_PTR dwCallback = 0;
    MCIDEVICEID wDeviceID = 0;
    LPCSTR lpstrDeviceType = nullptr;
    LPCSTR lpstrElementName = nullptr;
    LPCSTR lpstrAlias = nullptr;
};

struct MCI_WAVE_SET_PARMS {
    DWORD_PTR dwCallback = 0;
    DWORD dwTimeFormat = 0;
    DWORD dwAudio = 0;
    UINT wInput = 0;
    UINT wOutput = 0;
    WORD wFormatTag = 0;
    WORD wReserved2 = 0;
    WORD nChannels = 0;
    WORD wReserved3 = 0;
    DWORD nSamplesPerSec = 0;
    DWORD nAvgBytesPerSec = 0;
    WORD nBlockAlign = 0;
    WORD wReserved4 = 0;
    WORD wBitsPerSample = 0;
    WORD wReserved5 = 0;
};

struct MCI_RECORD_PARMS {
    DWORD_PTR dwCallback = 0;
    DWORD dwFrom = 0;
    DWORD dwTo = 0;
};

struct MCI_SAVE_PARMSA {
    DWORD_PTR dwCallback = 0;
    LPCSTR lpfilename = nullptr;
};

struct MCI_STATUS_PARMS {
    DWORD_PTR dwCallback = 0;
    DWORD_PTR dwReturn = 0;
    DWORD dwItem = 0;
    DWORD dwTrack = 0;
};

// Sends one command to a device; param points at the command's parameter record. Answers 0 or an
// MCI error number.
MCIERROR mciSendCommandA(MCIDEVICEID device, UINT message, DWORD_PTR flags, DWORD_PTR param);
