// The tarnwick driver: options, document names, load, and one mode.
int main() {
    return 0;
}
