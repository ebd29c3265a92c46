/*
 * Records in a global how many bytes the target's time_t takes.
 */
#include <ctime>
int x = sizeof(time_t);
