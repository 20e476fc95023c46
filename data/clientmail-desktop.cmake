# Run by `cmake --install`: writes the desktop entry for the prefix being installed to (which
# `--prefix` may change after configuring). The launcher and the icon are named by absolute
# path, since that prefix need not be on PATH nor among the icon theme's folders.
# Set by the caller: MODELE (the entry's template), BINDIR and DATADIR (GNUInstallDirs').

# A value of type string: backslash and control characters escaped.
function(echapper_chaine variable texte)
  string(REPLACE "\\" "\\\\" texte "${texte}")
  string(REPLACE "\n" "\\n" texte "${texte}")
  string(REPLACE "\t" "\\t" texte "${texte}")
  string(REPLACE "\r" "\\r" texte "${texte}")
  set(${variable} "${texte}" PARENT_SCOPE)
endfunction()

# One argument of an Exec key: % doubled so that it is not read as a field code, and quoted,
# with what is special inside quotes escaped, only when it holds a character that the desktop
# entry format reserves. Left unquoted otherwise: xdg-open and xdg-email on a desktop they do
# not know split the line at spaces and take quotes as part of the path.
function(argument_exec variable texte)
  string(REGEX MATCH "[] \t\n\"'\\><~|&;$*?#()`[]" reserve "${texte}")
  string(REPLACE "%" "%%" texte "${texte}")
  if(reserve STREQUAL "")
    echapper_chaine(texte "${texte}")
  else()
    string(REPLACE "\\" "\\\\" texte "${texte}")
    string(REPLACE "\"" "\\\"" texte "${texte}")
    string(REPLACE "`" "\\`" texte "${texte}")
    string(REPLACE "$" "\\$" texte "${texte}")
    echapper_chaine(texte "\"${texte}\"")
  endif()
  set(${variable} "${texte}" PARENT_SCOPE)
endfunction()

function(chemin_installe variable dossier)
  if(NOT IS_ABSOLUTE "${dossier}")
    get_filename_component(prefixe "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
    set(dossier "${prefixe}/${dossier}")
  endif()
  set(${variable} "${dossier}" PARENT_SCOPE)
endfunction()

chemin_installe(bin "${BINDIR}")
chemin_installe(donnees "${DATADIR}")
argument_exec(CLIENTMAIL_EXEC "${bin}/clientmail-launch")
echapper_chaine(CLIENTMAIL_ICONE "${donnees}/icons/hicolor/32x32/apps/clientmail.png")
file(READ "${MODELE}" entree)
string(CONFIGURE "${entree}" entree @ONLY)
set(destination "${donnees}/applications/clientmail.desktop")
message(STATUS "Installing: $ENV{DESTDIR}${destination}")
file(WRITE "$ENV{DESTDIR}${destination}" "${entree}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${destination}")
