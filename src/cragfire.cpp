// The client's entry point; everything else lives in the client library.
int main() {
    return 0;
}
