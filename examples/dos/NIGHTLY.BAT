@ECHO OFF
REM NIGHTLY.BAT: converts the listings of Tarvel file areas to one archive
REM format, one run of ARCMEND per area, and adds what each run said and its
REM status to NIGHTLY.LOG (or to the file that ARCLOG names).  Every area
REM is tried, whatever became of the ones before it.
REM
REM   NIGHTLY ZIP 1 2 3 102
REM
REM Give the format in capitals or in small letters, and only areas that
REM have a listing: a run that finds none counts as failed.  Set TRV first
REM (SET TRV=C:\TARVEL); SET ARCKEEP=1 keeps each old listing as its
REM backup.  SET ARCBASE=C:\TARVEL\FILES (the file base directory) lets it
REM tell a listing lost beside its backup from an area with no listing.
REM At the end ARCFAIL is 1 when any area failed, for the batch file that
REM called this one (IF "%ARCFAIL%"=="1" ...).  It needs no FOR, so it
REM runs in COMMAND.COM and in DOSBox's shell alike.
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
IF "%1"=="arj" GOTO NEXT
IF "%1"=="zip" GOTO NEXT
IF "%1"=="sdn" GOTO NEXT
IF "%1"=="lzh" GOTO NEXT
IF "%1"=="arc" GOTO NEXT
IF "%1"=="pak" GOTO NEXT
IF "%1"=="sqz" GOTO NEXT
IF "%1"=="ice" GOTO NEXT
IF "%1"=="zoo" GOTO NEXT
IF "%1"=="lha" GOTO NEXT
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
IF "%ARCBASE%"=="" GOTO NOLIST
REM The listing of area 7 is FILE007.BBS in AREA1 (areas 1 to 100), AREA2
REM (101 to 200) and so on: of the names tried, only that one is Tarvel's.
IF EXIST %ARCBASE%\AREA1\FILE00%1.BAK GOTO LOST
IF EXIST %ARCBASE%\AREA2\FILE00%1.BAK GOTO LOST
IF EXIST %ARCBASE%\AREA3\FILE00%1.BAK GOTO LOST
IF EXIST %ARCBASE%\AREA4\FILE00%1.BAK GOTO LOST
IF EXIST %ARCBASE%\AREA1\FILE0%1.BAK GOTO LOST
IF EXIST %ARCBASE%\AREA2\FILE0%1.BAK GOTO LOST
IF EXIST %ARCBASE%\AREA3\FILE0%1.BAK GOTO LOST
IF EXIST %ARCBASE%\AREA4\FILE0%1.BAK GOTO LOST
IF EXIST %ARCBASE%\AREA1\FILE%1.BAK GOTO LOST
IF EXIST %ARCBASE%\AREA2\FILE%1.BAK GOTO LOST
IF EXIST %ARCBASE%\AREA3\FILE%1.BAK GOTO LOST
IF EXIST %ARCBASE%\AREA4\FILE%1.BAK GOTO LOST
:NOLIST
ECHO area %1: status 1: FAILED: no listing, or it cannot be opened>>%ARCLOG%
GOTO FAILED
:LOST
ECHO area %1: status 1: FAILED: only its backup is left: rename it>>%ARCLOG%
GOTO FAILED
:S2
ECHO area %1: status 2: FAILED: busy, or no new listing; unchanged>>%ARCLOG%
GOTO FAILED
:S3
ECHO area %1: status 3: FAILED: TRV wrong, or backup cannot be made>>%ARCLOG%
GOTO FAILED
:S4
ECHO area %1: status 4: FAILED: new listing not placed; old one back>>%ARCLOG%
:FAILED
SET ARCFAIL=1
GOTO NEXT
:USAGE
ECHO usage: NIGHTLY format area [area ...]
SET ARCFAIL=1
:END
SET ARCFMT=
SET ARCBAK=
