#pragma once

#include <string>

#include "smtp/SessionOptions.h"

struct ListValueReading;

/// Takes what a list asks of its SMTP session beyond plain SMTP (smtptls,
/// smtpcafile, smtptlsname, smtpuser, smtppassword, envelopesender) from the
/// list's values as the loader read them (indexed by ListValue) into
/// *options. A list that sets none of them gets
/// the default options, under which the session speaks as a plain one.
/// False, with *fault naming the value, when one cannot be used: an unknown
/// smtptls word (the session then speaks plain SMTP), an envelope sender
/// that is no usable address or is longer than the session's field, or
/// what SessionOptionsFault finds (TLS to an address literal without
/// smtptlsname, ...); *options holds every value either way.
/// smtpServer is the list's smtpaddress.
bool TakeSessionOptions(const ListValueReading* readings, const char* smtpServer,
                        SessionOptions* options, std::string* fault);
