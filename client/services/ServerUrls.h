#pragma once

#include "framework/text/CString.h"

// The course's endpoints as the client builds them. Server URLs carry the time in seconds as
// "?t=<n>" and pass one slash normalisation: "\" becomes "/", "//" becomes "/", then "http:/"
// becomes "http://" again (a doubled slash inside the path shrinks, the scheme's is kept).
//
// Threads: any.

// Replaces, in this order and each in one pass, "\" by "/", "//" by "/" and "http:/" by "http://".
// Server URLs and the URLs that name cache files pass through it alike.
void NormaliseUrlSlashes(CString& url);

// "?t=" and the current time in seconds since 1970, its low 32 bits as a signed decimal.
CString TimeParameter();

// http://<service host>/version.txt?t=<n>, normalised.
CString VersionUrl(const CString& serviceHost);

// http://<service host>/basic.aspx, as given to the reply fetch, which adds the time and the code.
CString ContentListUrl(const CString& serviceHost);

// http://<service host>/virava.ver?t=<n> and /redode.ro.vad?t=<n>, normalised.
CString UpdatePackageUrl(const CString& serviceHost);
CString SecondUpdatePackageUrl(const CString& serviceHost);

// http://<service host>/checkup.aspx?a=r&u=<user>&k=<signature>&id=<id>.
CString UploadUrl(const CString& serviceHost, const CString& user, const CString& signature,
                  const CString& id);

// http://<file host>/kvclient.swf: the main movie when the local server is not used.
CString RemoteMovieUrl(const CString& fileHost);

// http://localhost:<port>/kvclient.swf: the main movie through the local server.
CString LocalMovieUrl(int port);

// http://<site root>/clientfiles/clientloading.swf: the loading movie.
CString LoadingMovieUrl();

// http://<site root>: the URL whose cookies hold the trace id.
CString SiteRootUrl();
