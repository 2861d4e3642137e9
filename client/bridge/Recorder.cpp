#include "client/bridge/EncoderEntryPoints.h"
#include "client/bridge/FlashBridge.h"
#include "client/services/FileUtils.h"
#include "client/services/Folders.h"
#include "client/services/Log.h"
#include "framework/media/Mmsystem.h"
#include "framework/time/Clock.h"
#include "framework/ui/MessageBox.h"

// The voice recorder: an MCI "waveaudio" recording, saved as a WAV file in the cache when the movie
// ends it, then converted to MP3. A recording that runs too long is abandoned on the dialog's timer.

namespace {

// A recording older than this is abandoned by the timer (about two minutes).
constexpr long kRecordTimeoutMs = 121000;
// An MP3 smaller than this holds too little voice to be worth keeping.
constexpr DWORD kMinimumMp3Bytes = 5120;

constexpr WORD kChannels = 1;
constexpr DWORD kSamplesPerSecond = 8000;
constexpr WORD kBitsPerSample = 16;
constexpr WORD kBlockAlign = kChannels * kBitsPerSample / 8;

// The cache's letter folders are made by whoever first writes into them; a recording's two files
// may be the first, and without their folders the child's voice would be lost.
void MakeFolderOf(const CString& path) {
    int slash = path.ReverseFind('\\');
    if (slash > 0) {
        MakeDirectories(path.Left(slash));
    }
}

} // namespace

int FlashBridge::StartRecording() {
    // Whatever was being recorded is discarded.
    MCI_GENERIC_PARMS close;
    mciSendCommandA(recordDeviceId, MCI_CLOSE, 0, reinterpret_cast<DWORD_PTR>(&close));
    recordDeviceId = 0;

    MCI_OPEN_PARMSA open;
    open.lpstrDeviceType = "waveaudio";
    open.lpstrElementName = "";
    MCIERROR error =
        mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open));
    if (error) {
        return static_cast<int>(error);
    }
    recordDeviceId = open.wDeviceID;
    if (recordDeviceId == 0) {
        CString text;
        text.Format("录音终止，设备可能工作不正常，DeviceID=%d", static_cast<int>(recordDeviceId));
        AfxMessageBox(text, MB_OK);
        return -2;
    }

    MCI_WAVE_SET_PARMS set;
    set.wFormatTag = WAVE_FORMAT_PCM;
    set.nChannels = kChannels;
    set.nSamplesPerSec = kSamplesPerSecond;
    set.nAvgBytesPerSec = kSamplesPerSecond * kBlockAlign;
    set.nBlockAlign = kBlockAlign;
    set.wBitsPerSample = kBitsPerSample;
    error = mciSendCommandA(recordDeviceId, MCI_SET,
                            MCI_WAIT | MCI_WAVE_SET_FORMATTAG | MCI_WAVE_SET_CHANNELS |
                                MCI_WAVE_SET_SAMPLESPERSEC | MCI_WAVE_SET_AVGBYTESPERSEC |
                                MCI_WAVE_SET_BLOCKALIGN | MCI_WAVE_SET_BITSPERSAMPLE,
                            reinterpret_cast<DWORD_PTR>(&set));
    if (error) {
        return static_cast<int>(error);
    }

    MCI_RECORD_PARMS record;
    return static_cast<int>(
        mciSendCommandA(recordDeviceId, MCI_RECORD, 0, reinterpret_cast<DWORD_PTR>(&record)));
}

int FlashBridge::StopRecording(CString path) {
    MCIERROR error = 0;
    if (!path.IsEmpty()) {
        MCI_SAVE_PARMSA save;
        save.lpfilename = path;
        error = mciSendCommandA(recordDeviceId, MCI_SAVE, MCI_WAIT | MCI_SAVE_FILE,
                                reinterpret_cast<DWORD_PTR>(&save));
    }
    MCI_GENERIC_PARMS close;
    mciSendCommandA(recordDeviceId, MCI_CLOSE, 0, reinterpret_cast<DWORD_PTR>(&close));
    recordDeviceId = 0;
    return static_cast<int>(error);
}

bool FlashBridge::StartRecord() {
    int error = StartRecording();
    if (error != 0) {
        CString text;
        text.Format("开始录音失败,error=%d", error);
        Log("sys", text);
        return false;
    }
    recordStart = static_cast<std::int32_t>(fw::Clock());
    return true;
}

bool FlashBridge::EndRecord(CString wavPath, CString mp3Path) {
    if (!wavPath.IsEmpty()) {
        MakeFolderOf(wavPath);
        MakeFolderOf(mp3Path);
    }
    // Saved (when there is a path) and closed as the time-out does it.
    int saveError = StopRecording(wavPath);
    recordStart = 0;

    if (saveError != 0) {
        // This take is lost; an older one of the name must not be uploaded in its place.
        DeleteFileA(mp3Path);
        CString text;
        text.Format("结束录音失败,error=%d", saveError);
        Log("rec", text + wavPath);
        return false;
    }
    EncoderEntryPoints encoder;
    if (encoder.ConvertWavToMp3(wavPath, mp3Path) != 0) {
        return false;
    }
    DeleteFileA(wavPath);
    return FindFileData(mp3Path).nFileSizeLow >= kMinimumMp3Bytes;
}

bool FlashBridge::CheckRecordTimeout() {
    if (recordStart <= 0) {
        return false;
    }
    if (fw::Clock() - recordStart <= kRecordTimeoutMs) {
        return false;
    }
    StopRecording(CString());
    recordStart = 0;
    Log("sys", "录音超时，自动放弃");
    return true;
}
