#pragma once

/// A file could not be opened. Thrown as a pointer to an object made with new
/// (`throw new ZFileNotFoundException`); whoever catches the pointer owns the
/// object and deletes it. It has no fields and no base class.
class ZFileNotFoundException {};
