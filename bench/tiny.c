/* The probe of bench/compare.sh: a static program that does nothing, so
   that what a run costs is the starting and waiting around it. */
int main(void) { return 0; }
