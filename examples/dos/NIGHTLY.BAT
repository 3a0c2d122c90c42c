@ECHO OFF
REM NIGHTLY.BAT: converts the listings of Tarvel file areas to one archive
REM format, one run of ARCMEND per area, and adds what each run said and its
REM status to NIGHTLY.LOG (or to the file that ARCLOG names).  Every area
REM is tried, whatever became of the ones before it.
REM
REM   NIGHTLY ZIP 1 2 3 102
REM
REM Give the format in capitals, and only areas that have a listing: a run
REM that finds none counts as failed.  Set TRV first (SET TRV=C:\TARVEL);
REM SET ARCKEEP=1 keeps each old listing as its backup.  At the end
REM ARCFAIL is 1 when any area failed, for the batch file that called this
REM one (IF "%ARCFAIL%"=="1" ...).  It needs no FOR, so it runs in
REM COMMAND.COM and in DOSBox's shell alike.
IF "%2"=="" GOTO USAGE
IF "%ARCLOG%"=="" SET ARCLOG=NIGHTLY.LOG
SET ARCFMT=%1
SET ARCFAIL=
SET ARCBAK=-NOBAK
IF "%ARCKEEP%"=="1" SET ARCBAK=
IF "%1"=="ARJ" GOTO NEXT
IF "%1"=="ZIP" GOTO NEXT
IF "%1"=="SDN" GOTO NEXT
IF "%1"=="LZH" GOTO NEXT
IF "%1"=="ARC" GOTO NEXT
IF "%1"=="PAK" GOTO NEXT
IF "%1"=="SQZ" GOTO NEXT
IF "%1"=="ICE" GOTO NEXT
IF "%1"=="ZOO" GOTO NEXT
IF "%1"=="LHA" GOTO NEXT
ECHO %1 is none of ARJ ZIP SDN LZH ARC PAK SQZ ICE ZOO LHA>>%ARCLOG%
SET ARCFAIL=1
GOTO END
:NEXT
SHIFT
IF "%1"=="" GOTO END
ARCMEND -A%1 %ARCFMT% %ARCBAK% >>%ARCLOG%
IF ERRORLEVEL 4 GOTO S4
IF ERRORLEVEL 3 GOTO S3
IF ERRORLEVEL 2 GOTO S2
IF ERRORLEVEL 1 GOTO S1
ECHO.>>%ARCLOG%
ECHO area %1: status 0: converted>>%ARCLOG%
GOTO NEXT
:S1
ECHO area %1: status 1: FAILED: no listing, or it cannot be opened>>%ARCLOG%
GOTO FAILED
:S2
ECHO area %1: status 2: FAILED: the new listing could not be made, or the area was busy; nothing was changed>>%ARCLOG%
GOTO FAILED
:S3
ECHO area %1: status 3: FAILED: no configuration (TRV), or the listing could not become the backup>>%ARCLOG%
GOTO FAILED
:S4
ECHO area %1: status 4: FAILED: the new listing could not be put in place; the old one is back>>%ARCLOG%
:FAILED
SET ARCFAIL=1
GOTO NEXT
:USAGE
ECHO usage: NIGHTLY format area [area ...]
SET ARCFAIL=1
:END
SET ARCFMT=
SET ARCBAK=
