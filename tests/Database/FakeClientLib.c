/* A client library that lacks most of its entry points: each driver must refuse it. */
void* mysql_init(void* handle) { return handle; }
void* PQconnectdb(const char* text) { (void)text; return 0; }
