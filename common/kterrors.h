// Result codes shared by every module. Operations return 0 for success or
// one of these negative values; modules with codes of their own (the file
// layer's platform error numbers, the network and music engine codes) keep
// them next to their declarations.
#ifndef VANTOR_COMMON_KTERRORS_H
#define VANTOR_COMMON_KTERRORS_H

enum : short {
    kNoErr = 0,
    kErrPlatform = -1,       // a platform call failed
    kErrPlatformStep = -2,   // a secondary platform step failed
    kErrEOF = -39,           // end of file, short read or failed seek
    kErrNotFound = -43,      // a named thing is missing
    kErrParam = -50,         // bad parameter, or a size or check value is wrong
    kErrInvalidArg = -100,   // invalid argument (engine objects)
    kErrNoMemEngine = -101,  // out of memory (engine objects)
    kErrNotInitialised = -102,
    kErrAlreadyInitialised = -103,
    kErrNoMem = -108,         // out of memory (loaders, music engine)
    kErrFormat = -208,        // bad format or damaged data
    kErrSoundDevice = -2000,  // the sound device cannot be opened
};

#endif
