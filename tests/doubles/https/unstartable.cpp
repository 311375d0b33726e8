// A library, not a program: signed like an update, it stands for one that Windows will not start.
extern "C" __declspec(dllexport) int unstartable()
{
    return 0;
}
