// Owner of the test programs' precompiled header: GoogleTest and the standard
// headers the tests share, parsed once per build tree instead of once per
// test source. A program of its own, so that its header is compiled with
// the flags of the test programs that reuse it.
int main()
{
    return 0;
}
