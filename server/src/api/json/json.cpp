// JSON reading and writing of the REST API and the relay envelopes.
