/* Compiles the contract header as C: its static assertions run here. */
#include "drv_contract.h"

int drv_contract_c_check(void) { return (int)sizeof(sTagData_dll); }
