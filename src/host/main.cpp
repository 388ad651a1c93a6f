// quorvel-web-host: started by the browser, never by hand. Arguments are the browser's and are ignored.
#include "host/host.hpp"

int main() { return quorvel::host::run(); }
