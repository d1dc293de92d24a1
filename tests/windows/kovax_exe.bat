@echo off
rem kovax.exe against the reader on COM1 (kovax-sim), in one session: the checks of its
rem output are made by kovax_exe_test.sh.
kovax.exe info
if errorlevel 1 exit /b 11
kovax.exe --json scan
if errorlevel 1 exit /b 12
kovax.exe mf write 4 00112233445566778899AABBCCDDEEFF
if errorlevel 1 exit /b 13
kovax.exe mf read 4
if errorlevel 1 exit /b 14
kovax.exe --json mf read 0 2
if errorlevel 1 exit /b 15
rem --sim needs a pseudo-terminal: a clear refusal, exit 3 (no reader).
kovax.exe --sim info
if not errorlevel 3 exit /b 16
if errorlevel 4 exit /b 16
rem --port opens the port it names: no reader on COM3 is exit 3.
kovax.exe --port COM3 info
if not errorlevel 3 exit /b 17
if errorlevel 4 exit /b 17
kovax.exe --port com1 info
if errorlevel 1 exit /b 18
echo kovax.exe: every command ran
exit /b 0
