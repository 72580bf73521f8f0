// The sequencer's commands, one routine per command code.
#ifndef VANTOR_MUSIC_TNCOMMANDS_H
#define VANTOR_MUSIC_TNCOMMANDS_H

struct TnDataSpace;

// Fills the engine's command table; codes without a command do nothing.
void TN_FILL_COMMAND_TABLE(TnDataSpace* ds);

#endif
