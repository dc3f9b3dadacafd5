// Turns the toolkit's test hook on in the process: every bundle's copy of the layer then reads the
// FLAT_TOOLKIT_* variables. Linked into test executables only, and exported from them.
extern "C" __attribute__((visibility("default"))) bool FlatToolkitTestHost()
{
    return true;
}
