#pragma once

#include "framework/net/CHttpConnection.h"
#include "framework/net/CHttpFile.h"
#include "framework/net/CInternetSession.h"
#include "framework/text/CString.h"

#include <memory>

namespace fw {

// The sequence every fetch of a URL starts with: parse the absolute http or https URL, connect the
// session to its server and open a request for its object (https adds INTERNET_FLAG_SECURE to the
// flags). The connection is handed to connection, which must outlive the request. Answers nullptr
// when the URL does not parse; a failed connection or open raises CInternetException, as
// GetHttpConnection and OpenRequest do. Nothing is sent yet.
//
// Threads: those of the session.
std::unique_ptr<CHttpFile> OpenUrlRequest(CInternetSession& session, const CString& url, LPCSTR verb,
                                          DWORD flags, std::unique_ptr<CHttpConnection>& connection);

} // namespace fw
