@echo off
rem nightly.cmd: converts the listings of Tarvel file areas to one archive
rem format, one run of arcmend per area, and adds one line per area to
rem nightly.log beside this file (or to the file that ARCLOG names): the
rem time, the area, arcmend's status and what it means, then what arcmend
rem said on standard error.  Every area is tried.
rem
rem   nightly.cmd ZIP 1-40 101 102
rem
rem An area is a number or a range (1-40).  List only areas that have a
rem listing: a run that finds none counts as failed.  Set TRV first (set
rem TRV=C:\TARVEL); set ARCKEEP=1 keeps each old listing as its backup.
rem arcmend.exe is looked for beside this file first, then on PATH, so a
rem scheduled task, which starts in C:\Windows\System32, finds it too.
rem Ends with errorlevel 0 when every area was converted, 1 when any
rem failed, 2 for a wrong command line.
setlocal
if "%~2"=="" goto usage
set "format=%~1"
set found=
for %%f in (ARJ ZIP SDN LZH ARC PAK SQZ ICE ZOO LHA) do if /i "%format%"=="%%f" set found=1
if not defined found (
  echo %format% is none of ARJ ZIP SDN LZH ARC PAK SQZ ICE ZOO LHA 1>&2
  exit /b 2
)
if not defined ARCLOG set "ARCLOG=%~dp0nightly.log"
set "arcmend=%~dp0arcmend.exe"
if not exist "%arcmend%" set arcmend=arcmend
set nobak=-NOBAK
if "%ARCKEEP%"=="1" set nobak=
set "errors=%TEMP%\arcmend-nightly-%RANDOM%.txt"
set failed=0
set converted=0

rem The areas are the arguments after the format.
set areas=
for /f "tokens=1,*" %%a in ("%*") do set "areas=%%b"
for %%a in (%areas%) do call :areas %%a
if exist "%errors%" del "%errors%"
echo %date% %time% done: %converted% converted, %failed% failed>>"%ARCLOG%"
if %failed% gtr 0 exit /b 1
exit /b 0

:areas
set "given=%~1"
if "%given:-=%"=="%given%" (
  call :area %given%
  goto :eof
)
for /f "tokens=1,2 delims=-" %%x in ("%given%") do call :range %%x %%y
goto :eof

:range
for /l %%n in (%1,1,%2) do call :area %%n
goto :eof

:area
"%arcmend%" -A%1 %format% %nobak% >nul 2>"%errors%"
if errorlevel 5 (
  call :failed %1 %errorlevel% "arcmend could not be run"
) else if errorlevel 4 (
  call :failed %1 4 "new listing not placed; old one back"
) else if errorlevel 3 (
  call :failed %1 3 "TRV wrong, or backup cannot be made"
) else if errorlevel 2 (
  call :failed %1 2 "busy, or no new listing; unchanged"
) else if errorlevel 1 (
  call :missing %1
) else (
  set /a converted+=1
  echo %date% %time% area %1: status 0: converted>>"%ARCLOG%"
  type "%errors%" >>"%ARCLOG%"
)
goto :eof

:missing
rem A listing lost beside its backup is told apart by what arcmend said.
find "but its backup" <"%errors%" >nul 2>nul
if errorlevel 1 (
  call :failed %1 1 "no listing, or it cannot be opened"
) else (
  call :failed %1 1 "only its backup is left: rename it"
)
goto :eof

:failed
set /a failed+=1
echo %date% %time% area %1: status %2: FAILED: %~3>>"%ARCLOG%"
type "%errors%" >>"%ARCLOG%"
goto :eof

:usage
echo usage: nightly.cmd format area... 1>&2
exit /b 2
