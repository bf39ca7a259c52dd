// Replaced as the mail modes are built.
