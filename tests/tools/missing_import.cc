// A program that Windows cannot load: it imports a function from
// missing_dll.dll, which exists nowhere. Stands in for a php.exe whose
// vcruntime140.dll was not shipped.
extern "C" __declspec(dllimport) int missing_function(void);

int main() { return missing_function(); }
