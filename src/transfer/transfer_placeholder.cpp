// Placeholder until the transfer conversation lands.
