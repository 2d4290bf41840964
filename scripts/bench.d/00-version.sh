# Start-up cost: velk --version against /bin/true.
printf 'velk --version   %8s ms (median of %d)\n' "$(median_ms "$velk" --version)" "$runs"
printf '/bin/true        %8s ms (median of %d)\n' "$(median_ms /bin/true)" "$runs"
