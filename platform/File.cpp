// Replaced as the host layer is built.
