# G, S and T over a few thresholds of base R's `rivers` (lengths of 141
# North American rivers, in miles).
library(quorlin)
x <- rivers
u <- as.numeric(quantile(x, c(0.1, 0.25, 0.5, 0.75)))
tab <- data.frame(
  threshold = u,
  G = vapply(u, function(t) g_scalar(x, 2 * t), 0),
  S = vapply(u, function(t) s_scalar(x, t^2), 0),
  T = vapply(u, function(t) t_scalar(x, t), 0)
)
cat("rivers: G over pair sums > 2u, S over pair products > u^2, T over values >= u\n")
print(tab, digits = 4, row.names = FALSE)
