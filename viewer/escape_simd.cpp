// Vectorised kernel: not yet written.
