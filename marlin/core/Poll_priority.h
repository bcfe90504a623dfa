// The port threads' real-time priority as the log tells it: a refusal is
// no fault (the ports are polled at normal priority), but the operator
// should know once why polling may lag under load.
#pragma once

// [any] Notes how a port thread's real-time priority went (0: granted,
// else the error number of the refusal). The first refusal in the process
// is logged, in one line; later ones are not.
void NotePollPriority(int refused);
