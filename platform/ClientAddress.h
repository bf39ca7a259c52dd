#pragma once

#include <cstddef>

/// The bytes that name a web client for counting its submissions: an IPv4
/// address as its 4 bytes, an IPv6 address as the 8 bytes of its /64 (one
/// household or server usually holds a whole /64, and hands out any address
/// in it), an IPv4-mapped IPv6 address as the IPv4 address it maps. Writes the
/// bytes to out (at least 8) and returns their count; returns 0 when text is
/// not an address in either notation.
std::size_t ClientNetworkBytes(const char* text, unsigned char* out);
