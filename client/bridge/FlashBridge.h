#pragma once

#include "client/bridge/CShockwaveflash1.h"
#include "client/bridge/CacheJob.h"
#include "client/bridge/LoginInfo.h"
#include "client/services/ClientConfig.h"
#include "framework/text/CString.h"
#include "framework/ui/WinUser.h"

#include <cstdint>
#include <vector>

// The bridge between the movie and the client, embedded in the main dialog for its whole life.
// The movie's ExternalInterface requests arrive through DispatchRequest, which runs one of the
// "_ac_" commands and answers through the control; the client calls the movie's functions through
// CallMovie. The bridge also holds the full-screen state, the cache queue, the recorder state, the
// configuration record and the login record.
//
// The control is the dialog's and is not owned here; it is set by the first SetMovie.
//
// Threads: UI thread. The start-up worker also reads and writes `config` and queues cache files;
// the record's fields are plain values and nothing here takes a lock.
class FlashBridge {
public:
    FlashBridge();
    ~FlashBridge();

    FlashBridge(const FlashBridge&) = delete;
    FlashBridge& operator=(const FlashBridge&) = delete;

    // Parses one request of the movie, runs its command and answers it (see RequestDispatch.cpp).
    int DispatchRequest(CString request);

    // Loads a movie into the control (allowing full screen first); an empty text loads nothing.
    void SetMovie(CShockwaveflash1& control, CString movie);
    // Calls a function of the movie with count arguments (1 or 2; any other count sends none) and
    // answers the movie's answer.
    CString CallMovie(CString name, CString first, CString second, int count);
    // Records what the movie tells about the user; always true.
    bool SetLoginUser(CString key, CString value);

    // 1 switches full screen on, 0 off, anything else toggles.
    void SetFullScreen(int mode);

    // Asks the service host for the versions, saves config.txt and logs the outcome.
    void CheckVersion();

    // The cache commands and the recorder. The queue drains on the dialog's timer.
    bool CacheFile(CString url, CString relativePath, bool sync, bool queue, bool force);
    bool CacheExist(CString url, CString second);
    // Appends a copy of the job to the cache queue and notes the time of the addition.
    void AddCacheJob(CacheJob& job);
    void PumpCacheQueue();
    // The recorder (see Recorder.cpp): a recording runs between StartRecord and EndRecord, which
    // saves it as a WAV file and converts that to the MP3 file; CheckRecordTimeout abandons one that
    // ran too long. An end that fails at any step leaves no MP3 of the name, so an upload sends the
    // take just ended or nothing. UploadRecord sends an MP3 to the service host.
    bool StartRecord();
    bool EndRecord(CString wavPath, CString mp3Path);
    bool CheckRecordTimeout();
    bool UploadRecord(CString mp3Path, CString name, CString id);
    // Opens a new recording and starts it: 0, an MCI error number, or -2 for a device without an id.
    int StartRecording();
    // Saves the recording to the path unless it is empty, then closes the device: the save's MCI
    // error number, or 0.
    int StopRecording(CString path);

    DWORD recordDeviceId = 0;
    WINDOWPLACEMENT savedPlacement;
    std::int32_t fullScreen = 0;
    RECT fullScreenRect;
    CShockwaveflash1* flash = nullptr;
    std::vector<CacheJob> cacheJobs;
    std::int32_t lastCacheAdd = 0;
    std::int32_t pumpBusy = 0;
    CString replyText;
    std::int32_t recordStart = 0;
    ClientConfig config;
    LoginInfo login;
    CString movieUrl;

private:
    int RunCommand(const CString& name, const CString& first, const CString& second, bool& reply);
    CString GetVariable(const CString& name) const;
};
