# Draws bench/scaling.sh's figures: instructions per "i" argument against the
# number of arguments, and per text byte against the text's size, one line a
# sender. usage: gnuplot -e "data='DIR'; output='FILE.svg'" bench/scaling.gp
set terminal svg size 960,440 dynamic font "sans,12" background "white"
set output output
set datafile missing "NaN"
set key below
set grid
set multiplot layout 1,2 title "Instructions of one whole send beyond the one-argument send (callgrind)"

set title "per \"i\" argument"
set xlabel "\"i\" arguments"
set ylabel "instructions per argument"
set logscale x
set xrange [700:90000]
set yrange [0:*]
plot data."/ints.dat" using 1:2 with linespoints lw 2 pt 7 title "vantrel (TCP)", \
     "" using 1:3 with linespoints lw 2 pt 5 title "liblo oscsend (TCP)", \
     "" using 1:4 with linespoints lw 2 pt 9 title "oscpack (UDP)", \
     250 with lines dt 2 lc rgb "gray40" title "target: 250"

set title "per byte of one text argument"
set xlabel "text size (KB)"
set ylabel "instructions per byte"
unset logscale x
set xrange [0:64]
plot data."/text.dat" using 1:2 with linespoints lw 2 pt 7 title "vantrel (TCP)", \
     "" using 1:3 with linespoints lw 2 pt 5 title "liblo oscsend (TCP)", \
     "" using 1:4 with linespoints lw 2 pt 9 title "oscpack (UDP)"
unset multiplot
