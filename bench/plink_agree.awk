# korvaline's mean-test estimates beside PLINK 2's --glm on the same markers:
#   awk -f bench/plink_agree.awk KORVALINE-RESULTS PLINK-GLM-LINEAR
# prints the number of markers in both, the largest |beta difference| / se
# and the largest relative se difference. PLINK 2 reports the effect of its
# A1 allele, korvaline that of alleleB.
FNR == 1 { next }
NR == FNR { beta[$2] = $9; se[$2] = $10; b[$2] = $5; next }
($3 in beta) {
  k++
  pb = ($6 == b[$3]) ? $9 : -$9
  d = beta[$3] - pb; if (d < 0) d = -d; d /= $10; if (d > bd) bd = d
  r = (se[$3] - $10) / $10; if (r < 0) r = -r; if (r > sr) sr = r
}
END { printf "%d %.3g %.3g\n", k, bd, sr }
