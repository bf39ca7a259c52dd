#pragma once

#include <cstddef>
#include <string>

/// The longest list number a ListTag keeps as it stands.
constexpr std::size_t kListTagMaxPlain = 64;

/// True for the bytes a plain tag is made of: 'a'-'z', '0'-'9', '-', '_'.
constexpr bool IsListTagByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

/// A list's name where its number must stand in a file name or a signed
/// text: the number lower-cased (list keys ignore letter case, so "A" and
/// "a" are one list) when that is 1 to kListTagMaxPlain letters, digits,
/// '-' and '_'; else "h" and 32 hex digits of a hash of the lower-cased
/// bytes, so no byte of the request ever forms a path or needs escaping.
std::string ListTag(const char* number);
