// Scicos's side of tools/peer_scicos.sh, run by `scilab-cli -nwni -nb -f`.
//
// For each length in PEER_CHAINS (5, or an even number from 6: source, quantizer, then
// gains with a delay between each two, sink) and each event count in
// PEER_EVENTS, builds the diagram, simulates it headless and prints one line
//   chain BLOCKS EVENTS CPU_SECONDS
// where CPU_SECONDS is the process CPU time of scicos_simulate (compiling the
// diagram included; the caller takes the difference of two event counts).
//
// The diagram: RAND_m (uniform on [0, 1), seeded) -> QUANT_f (rounds to the
// nearest multiple of 0.5) -> GAINBLK_f (0.9) -> DOLLAR_m (1/z) -> ... ->
// TOWS_c (the last 128 values, into the variable R). One clock (CLOCK_c, period
// 1, first event at 1) drives the source, every delay and the sink through a
// chain of CLKSPLIT_f; the quantizer and the gains inherit. The final time is
// EVENTS + 0.5, so the clock fires EVENTS times.
//
// The blocks' parameters are given as their dialogue's text (graphics.exprs):
// scicos_simulate evaluates the diagram again from that text before it
// compiles it, so a parameter set on the model alone would be lost.

loadXcosLibs();
loadScicos();

function scs_m = peer_chain(blocks, events)
    gains = (blocks - 2) / 2;
    if blocks == 5 then gains = 1; end
    kinds = ["source", "quantizer"];
    for i = 1:gains
        kinds($+1) = "gain";
        if i < gains | blocks == 5 then kinds($+1) = "delay"; end
    end
    kinds($+1) = "sink";
    if size(kinds, "*") <> blocks then
        error(msprintf("peer_scicos.sce: a chain of %d blocks cannot be built (5, or an even number from 6)", blocks));
    end
    scs_m = scicos_diagram();
    scs_m.props.tf = events + 0.5;
    clocked = [];
    for i = 1:blocks
        select kinds(i)
        case "source" then
            b = RAND_m("define");
            // type double, uniform, A = 0, B = 1, seeds
            b.graphics.exprs = ["1"; "0"; "0"; "1"; "[4711 4712]"];
            clocked($+1) = i;
        case "quantizer" then
            b = QUANT_f("define");
            b.graphics.exprs = ["0.5"; "1"];  // step 0.5, rounding
        case "gain" then
            b = GAINBLK_f("define");
            b.graphics.exprs = "0.9";
        case "delay" then
            b = DOLLAR_m("define");
            b.graphics.exprs = ["0"; "0"];  // initial value 0, clocked
            clocked($+1) = i;
        case "sink" then
            b = TOWS_c("define");
            b.graphics.exprs = ["128"; "R"; "0"];  // buffer size, variable, clocked
            clocked($+1) = i;
        end
        scs_m.objs(i) = b;
    end
    for i = 1:blocks - 1
        scs_m.objs($+1) = scicos_link(xx=[0; 0], yy=[0; 0], ct=[1, 1], from=[i, 1, 0], to=[i + 1, 1, 1]);
    end
    clock = CLOCK_c("define");
    delay = clock.model.rpar.objs(2);  // the clock's EVTDLY_c: period, first event
    delay.graphics.exprs = ["1"; "1"];
    delay.model.rpar = [1; 1];
    delay.model.firing = 1;
    clock.model.rpar.objs(2) = delay;
    scs_m.objs($+1) = clock;
    from = [size(scs_m.objs), 1];
    n = size(clocked, "*");
    for k = 1:n - 1
        scs_m.objs($+1) = CLKSPLIT_f("define");
        split = size(scs_m.objs);
        scs_m.objs($+1) = scicos_link(xx=[0; 0], yy=[0; 0], ct=[5, -1], from=[from, 0], to=[split, 1, 1]);
        scs_m.objs($+1) = scicos_link(xx=[0; 0], yy=[0; 0], ct=[5, -1], from=[split, 1, 0], to=[clocked(k), 1, 1]);
        from = [split, 2];
    end
    scs_m.objs($+1) = scicos_link(xx=[0; 0], yy=[0; 0], ct=[5, -1], from=[from, 0], to=[clocked(n), 1, 1]);
endfunction

chains = evstr(getenv("PEER_CHAINS", "5 20"));
counts = evstr(getenv("PEER_EVENTS", "10 1000000"));
// The first simulation of a session loads the simulator's libraries: keep
// that out of the figures.
Info = scicos_simulate(peer_chain(5, 10), list(), "nw");
for blocks = chains
    for events = counts
        scs_m = peer_chain(blocks, events);
        timer();
        Info = scicos_simulate(scs_m, list(), "nw");
        cpu = timer();
        // The sink's buffer holds the last values: the last event's time
        // shows that the clock fired EVENTS times.
        if R.time($) <> events then
            error(msprintf("peer_scicos.sce: the last event came at %g, not %d", R.time($), events));
        end
        mprintf("chain %d %d %.6f\n", blocks, events, cpu);
    end
end
exit;
