// The bare reference of the host-weight benchmark: a program that links nothing but the C++
// runtime and exits.
int main() { return 0; }
