#pragma once

#include <cstddef>
#include <cstdint>

/// The most bytes ClientNetworkBytes writes.
constexpr std::size_t kClientNetworkBytesMax = 16;

/// The bytes that name a web client for counting its submissions: an IPv4
/// address as its 4 bytes; an IPv6 address as the first prefix6 bits of it
/// (prefix6 1 to 128; 64 for the /64 one household or server usually holds,
/// shorter for the /56 or /48 a provider hands out), in the fewest whole
/// bytes with the bits past the prefix cleared; an IPv4-mapped IPv6 address
/// as the IPv4 address it maps. Writes the bytes to out (at least
/// kClientNetworkBytesMax) and returns their count; returns 0 when text is
/// not an address in either notation or prefix6 is outside 1..128.
std::size_t ClientNetworkBytes(const char* text, uint32_t prefix6, unsigned char* out);
