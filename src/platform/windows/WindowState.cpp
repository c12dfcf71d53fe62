// The window states of the shared look on Windows come with the program's windows, which the
// next piece of the port builds (no Qt for Windows in this build).
