#pragma once

/// A settings query or key creation failed. No fields; thrown by value.
class ZRegistryException {};
