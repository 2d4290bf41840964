# Start-up cost: velk --version against /bin/true, for the development build and for the
# portable velk of a release (aim: at most 1.3 times /bin/true; the development build 2.0), with
# the peak memory of both.
dev=$(median_ms "$velk" --version)
portable=$(median_ms "$velk_portable" --version)
true_ms=$(median_ms /bin/true)
printf 'velk --version   %8s ms (median of %d)\n' "$dev" "$runs"
printf 'portable velk    %8s ms (median of %d)\n' "$portable" "$runs"
printf '/bin/true        %8s ms (median of %d)\n' "$true_ms" "$runs"
printf 'ratio to true    %8s development, %s portable (aim: at most 1.3 portable, 2.0 development)\n' \
  "$(python3 -c "print(f'{$dev / $true_ms:.2f}')")" "$(python3 -c "print(f'{$portable / $true_ms:.2f}')")"
printf 'peak memory      %8s KiB development, %s KiB portable (velk --version; /bin/true %s KiB)\n' \
  "$(peak_kib "$velk" --version)" "$(peak_kib "$velk_portable" --version)" "$(peak_kib /bin/true)"
