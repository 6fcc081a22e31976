// The object of the target that precompiles the test binaries' common headers.
