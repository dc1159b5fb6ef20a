# cmake -DSVG=in.svg -DCSS=highlighted.css -DOUT=out.svg -P highlight-svg.cmake
# The highlighted look of a button: the stylesheet's rules appended to the picture's own <style>, so that
# they win by coming later (the SVG renderer reads one stylesheet per picture, not a user sheet).
file(READ ${SVG} svg)
file(READ ${CSS} css)
string(REGEX REPLACE "/\\*[^*]*\\*/" "" css "${css}")
string(REPLACE "!important" "" css "${css}")
string(REPLACE "\n" " " css "${css}")
string(FIND "${svg}" "</style>" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SVG} has no <style> for the highlighted look")
endif()
string(REPLACE "</style>" "${css}</style>" svg "${svg}")
file(WRITE ${OUT} "${svg}")
