// The floor of the static program's start-up: a program linked as that one
// is, with musl, that does nothing but exit.
int main()
{
    return 0;
}
