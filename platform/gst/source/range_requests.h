// Whether an HTTP server really answers a range request: what seeking a
// source that it serves rests on. Its headers are not enough: a server that
// does not know ranges says nothing against them, and answers one with the
// whole file.
#pragma once

#include <chrono>
#include <string>

namespace wp {

// True for a URI that needs the check (http, https).
bool ServedOverHttp(const std::string& uri);

// Asks `uri` for its bytes from the second on, through the element that
// plays it: true once they come as asked, false when the server sends the
// whole file instead, fails, or has not answered by `deadline`.
bool AnswersRangeRequests(const std::string& uri, std::chrono::steady_clock::time_point deadline);

}  // namespace wp
