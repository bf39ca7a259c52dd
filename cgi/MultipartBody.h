#pragma once

#include <cstddef>
#include <string>
#include <vector>

/// One form field of a multipart/form-data body: its name and its content,
/// both as the body carries them (no code conversion).
struct MultipartField {
    std::string name;
    std::string value;
};

/// The longest boundary RFC 2046, section 5.1.1 allows.
constexpr size_t kMaxMultipartBoundary = 70;

/// True when contentType (a CONTENT_TYPE value) names multipart/form-data:
/// the type and subtype in any letter case, before any parameters.
bool IsMultipartFormData(const char* contentType);

/// Reads the form fields of a multipart/form-data body (RFC 7578), in body
/// order, into fields.
///
/// contentType supplies the boundary parameter (a token or a quoted string
/// of 1..70 bytes). body holds length bytes and may hold NUL bytes. Each
/// part is "--boundary" CR LF, header lines, an empty line and the content,
/// up to the CR LF before the next delimiter; the last delimiter is
/// "--boundary--". Text before the first delimiter and after the last is
/// passed over (RFC 2046's preamble and epilogue). A part's name comes from
/// its Content-Disposition "form-data" header (a browser writes '"', CR and
/// LF in a name as %22, %0D and %0A; they are read back); a part whose
/// Content-Disposition has a filename (a file field) is passed over.
///
/// Returns false, with fields empty, when the body is malformed: the type
/// has no usable boundary, no delimiter starts a line, a delimiter is
/// followed by anything but CR LF (after optional spaces and tabs) or "--",
/// a part's header lines do not end in an empty line, a part has no
/// Content-Disposition form-data header with a name, or the closing
/// delimiter is missing (the body was cut).
bool ReadMultipartFields(const char* contentType, const char* body, size_t length,
                         std::vector<MultipartField>* fields);
