// Placeholder until the network modem lands.
