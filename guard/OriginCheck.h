#pragma once

/// Whether a submission may come from where its browser says it comes from.
/// allowed holds the list's origins, separated by spaces or tabs (e.g.
/// "https://www.example.jp https://example.jp"; a trailing '/' on one is
/// ignored, letter case too). origin is the request's Origin header and
/// fetchSite its Sec-Fetch-Site header, each null when absent.
///
/// A present Origin must be one of the allowed ones; "null" (sent by sandboxed
/// frames and by pages opened from files, which any site can make) never is,
/// even when listed. Without Origin, a Sec-Fetch-Site of "cross-site" is
/// refused. A request with neither header passes: it comes from a client that
/// is not a current browser, which the other defences meet.
bool IsAllowedOrigin(const char* allowed, const char* origin, const char* fetchSite);
