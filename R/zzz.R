# The autoplot() methods (ggplot2) and the tidy() and glance() methods
# (generics) are registered lazily through the NAMESPACE (S3method with a
# package prefix): those packages are only suggested.
utils::globalVariables(".data")
