#pragma once

/// A stream read found the end of the data. Thrown by value; it has no fields
/// and no base class. Readers end their loops by catching it.
class ZEOFException {};
