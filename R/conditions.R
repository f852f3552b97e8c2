# Warnings and messages, classed as the errors are (validate.R): a warning
# has classes quorlin_warning_<what>, quorlin_warning, warning; a message
# quorlin_message_<what>, quorlin_message, message. What they are about is
# in their fields, so that callers can catch them by class and read the
# numbers rather than parse the words. Every warning and message of the
# package goes through these two.

quorlin_warning <- function(what, message, ..., class = NULL) {
  cnd <- structure(
    class = c(paste0("quorlin_warning_", what), class, "quorlin_warning", "warning",
              "condition"),
    list(message = message, call = NULL, ...))
  warning(cnd)
}

quorlin_message <- function(what, message, ..., class = NULL) {
  cnd <- structure(
    class = c(paste0("quorlin_message_", what), class, "quorlin_message", "message",
              "condition"),
    list(message = paste0(message, "\n"), call = NULL, ...))
  message(cnd)
}
