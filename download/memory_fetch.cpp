/*
 * Runs one HTTP or HTTPS fetch into memory on a new CDownloadHttp that is configured from the
 * request. The result returns the size, the body filled in place, and any refusal.
 */
#include "download/memory_fetch.h"

#include "download/download_http.h"
#include "platform/trace.h"

MemoryFetch FetchToMemory(const DownloadRequest& request, bool wantBody,
                          std::shared_ptr<DownloadListener> listener) {
  MemoryFetch result;
  const std::string& protocol = request.url.strProtocol;
  // A URL that Parse refused has an empty path, so it ends here with the default result: size -1
  // and no body.
  if (request.url.strPath.empty() || (protocol != "http" && protocol != "https")) {
    platform::TraceF("No fetch into memory from [%s]", request.url.strText.c_str());
    return result;
  }
  // A transfer of its own: fetches on several threads share nothing.
  auto http = std::make_shared<CDownloadHttp>();
  http->Configure(request);
  http->SetListener(std::move(listener));
  result.nSize = http->FetchIntoMemory(result.strBody, wantBody);
  result.strRefusal = http->GetRefusal();
  return result;
}
