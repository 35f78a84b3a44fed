// Holds a single global integer set to zero; nothing else is defined here.
int qf_utils_anchor = 0;
